// Folder watches: GIO monitors on each watched path (and, when recursive, on
// every folder below it), with the changes of one delay window sent to the
// page as one event. The monitors live in GIO's main context, on the main
// thread; what looks at the file system (whether a path exists, the folders
// below one, whether a new entry is a folder) runs on the file plugin's
// worker, which hands the folders found back to the main thread.

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "shell/fs_resources.h"
#include "shell/g_owned.h"
#include "shell/main_thread.h"
#include "shell/serial_worker.h"

namespace quarn::shell {

struct FolderWatch {
  ShellCore* core = nullptr;
  ChannelId channel = 0;
  bool recursive = false;
  unsigned delay_ms = 0;
  std::vector<GRef<GFileMonitor>> monitors;
  std::set<std::string> watched;  // folders with a monitor
  std::vector<std::string> pending_paths;
  std::set<std::string> pending_kinds;
  guint timer = 0;
  // Gone with the watch: a walk that ends after it finds nothing to add to.
  std::shared_ptr<char> alive = std::make_shared<char>();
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

void add_monitors(FolderWatch& w, const std::vector<std::string>& folders);

// `path` and, below it, every folder that is no link; nothing when `path`
// is no folder.
void collect_folders(const std::string& path, std::vector<std::string>& out) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return;
  out.push_back(path);
  for (std::filesystem::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_symlink(e2)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory(e2)) out.push_back(it->path().string());
  }
}

// A new entry of a recursive watch: on the worker, whether it is a folder
// and what lies below it; then, on the main thread, monitors for them while
// the watch still lives.
void watch_new_entry(FolderWatch& w, std::string path) {
  std::weak_ptr<char> alive = w.alive;
  FolderWatch* watch = &w;
  ShellCore* core = w.core;
  if (!core->files) return;
  core->files->post([watch, alive, path = std::move(path)] {
    assert_off_main_thread();
    std::vector<std::string> folders;
    collect_folders(path, folders);
    if (folders.empty()) return;
    post_to_main([watch, alive, folders = std::move(folders)] {
      if (!alive.expired()) add_monitors(*watch, folders);
    });
  });
}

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
  auto taken = take_text(g_file_get_path(file));
  if (!taken) return;
  const std::string& path = *taken;
  if (w.recursive && std::string_view(kind) == "create") watch_new_entry(w, path);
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

void add_monitors(FolderWatch& w, const std::vector<std::string>& folders) {
  assert_main_thread();
  for (const auto& path : folders) {
    if (!w.watched.insert(path).second) continue;
    auto file = GRef<GFile>::adopt(g_file_new_for_path(path.c_str()));
    auto monitor =
        GRef<GFileMonitor>::adopt(g_file_monitor(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr));
    if (!monitor) continue;
    g_signal_connect(monitor.get(), "changed", G_CALLBACK(on_changed), &w);
    w.monitors.push_back(std::move(monitor));
  }
}

}  // namespace

void destroy_watch(FolderWatch* w) {
  if (w == nullptr) return;
  if (w->timer != 0) g_source_remove(w->timer);
  for (const auto& m : w->monitors) {
    g_signal_handlers_disconnect_by_data(m.get(), w);
    g_file_monitor_cancel(m.get());
  }
  delete w;
}

Result<std::vector<std::string>> watched_folders(const std::vector<std::string>& paths, bool recursive) {
  assert_off_main_thread();
  std::vector<std::string> folders;
  for (const auto& p : paths) {
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) return fail(fs_error("failed to watch path:", p, ENOENT));
    if (!recursive) {
      folders.push_back(p);
      continue;
    }
    // A watched file is watched itself; a folder with all below it.
    std::size_t before = folders.size();
    collect_folders(p, folders);
    if (folders.size() == before) folders.push_back(p);
  }
  return folders;
}

std::uint32_t start_watch(ShellCore& core, FsResources& res, const std::vector<std::string>& folders, bool recursive,
                          unsigned delay_ms, ChannelId channel) {
  assert_main_thread();
  std::unique_ptr<FolderWatch, FolderWatchDeleter> w(new FolderWatch);
  w->core = &core;
  w->channel = channel;
  w->recursive = recursive;
  w->delay_ms = delay_ms;
  add_monitors(*w, folders);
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
