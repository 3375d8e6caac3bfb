// Folder watches: GIO monitors on each watched path (and, when recursive, on
// every folder below it), with the changes of one delay window sent to the
// page as one event.

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "shell/fs_resources.h"

namespace quarn::shell {

struct FolderWatch {
  ShellCore* core = nullptr;
  ChannelId channel = 0;
  bool recursive = false;
  unsigned delay_ms = 0;
  std::vector<GFileMonitor*> monitors;
  std::set<std::string> watched;  // folders with a monitor
  std::vector<std::string> pending_paths;
  std::set<std::string> pending_kinds;
  guint timer = 0;
};

namespace {

void flush(FolderWatch& w) {
  w.timer = 0;
  if (w.pending_paths.empty()) return;
  json::Object event;
  event.insert_or_assign("kind", w.pending_kinds.size() == 1 ? *w.pending_kinds.begin() : std::string("any"));
  json::Value::Array paths;
  for (auto& p : w.pending_paths) paths.emplace_back(std::move(p));
  event.insert_or_assign("paths", json::Value(std::move(paths)));
  w.pending_paths.clear();
  w.pending_kinds.clear();
  w.core->outbox->channel_json(w.channel, json::Value(std::move(event)));
}

void add_monitor(FolderWatch& w, const std::string& path);

void on_changed(GFileMonitor*, GFile* file, GFile*, GFileMonitorEvent type, gpointer data) {
  auto& w = *static_cast<FolderWatch*>(data);
  const char* kind = nullptr;
  switch (type) {
    case G_FILE_MONITOR_EVENT_CREATED:
    case G_FILE_MONITOR_EVENT_MOVED_IN:
      kind = "create";
      break;
    case G_FILE_MONITOR_EVENT_DELETED:
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
      kind = "remove";
      break;
    case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
    case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED:
    case G_FILE_MONITOR_EVENT_RENAMED:
      kind = "modify";
      break;
    default:
      return;  // CHANGED repeats while a write goes on; the hint ends it
  }
  char* raw = g_file_get_path(file);
  if (raw == nullptr) return;
  std::string path(raw);
  g_free(raw);
  if (w.recursive && std::string_view(kind) == "create") {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) add_monitor(w, path);
  }
  if (std::find(w.pending_paths.begin(), w.pending_paths.end(), path) == w.pending_paths.end()) {
    w.pending_paths.push_back(path);
  }
  w.pending_kinds.insert(kind);
  if (w.timer == 0) {
    w.timer = g_timeout_add(w.delay_ms, [](gpointer p) -> gboolean {
      flush(*static_cast<FolderWatch*>(p));
      return G_SOURCE_REMOVE;
    }, &w);
  }
}

void add_monitor(FolderWatch& w, const std::string& path) {
  if (!w.watched.insert(path).second) return;
  GFile* file = g_file_new_for_path(path.c_str());
  GFileMonitor* monitor = g_file_monitor(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
  g_object_unref(file);
  if (monitor == nullptr) return;
  g_signal_connect(monitor, "changed", G_CALLBACK(on_changed), &w);
  w.monitors.push_back(monitor);
  if (!w.recursive) return;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_directory(e2) && !it->is_symlink(e2)) add_monitor(w, it->path().string());
  }
}

}  // namespace

void destroy_watch(FolderWatch* w) {
  if (w == nullptr) return;
  if (w->timer != 0) g_source_remove(w->timer);
  for (GFileMonitor* m : w->monitors) {
    g_signal_handlers_disconnect_by_data(m, w);
    g_file_monitor_cancel(m);
    g_object_unref(m);
  }
  delete w;
}

Result<std::uint32_t> start_watch(ShellCore& core, FsResources& res, const std::vector<std::string>& paths,
                                  bool recursive, unsigned delay_ms, ChannelId channel) {
  std::unique_ptr<FolderWatch, FolderWatchDeleter> w(new FolderWatch);
  w->core = &core;
  w->channel = channel;
  w->recursive = recursive;
  w->delay_ms = delay_ms;
  for (const auto& p : paths) {
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) {
      return fail(fs_error("failed to watch path:", p, ENOENT));
    }
    add_monitor(*w, p);
  }
  std::uint32_t rid = res.next_rid++;
  res.watches[rid] = std::move(w);
  return rid;
}

bool stop_watch(FsResources& res, std::uint32_t rid) {
  auto it = res.watches.find(rid);
  if (it == res.watches.end()) return false;
  res.watches.erase(it);
  return true;
}

}  // namespace quarn::shell
