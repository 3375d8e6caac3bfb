// The opener plugin: addresses and folders go to the system's handler. A
// launch starts a process and may wait on the desktop's services, so it
// runs on the opener's own worker, one after another; the answer comes from
// there.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/g_owned.h"
#include "shell/main_thread.h"
#include "shell/page_permissions.h"
#include "shell/shell_core.h"

namespace quarn::shell {

namespace {

constexpr const char* kLaunchesBusy = "too many addresses are waiting to be opened";

Status launch(std::string_view uri) {
  assert_off_main_thread();
  // Tests record what would be opened instead of starting a browser.
  if (const char* log = std::getenv("QUARN_TEST_OPENER_LOG"); log != nullptr && log[0] != '\0') {
    std::ofstream(log, std::ios::app) << uri << "\n";
    return {};
  }
  GError* raw_err = nullptr;
  bool launched = g_app_info_launch_default_for_uri(std::string(uri).c_str(), nullptr, &raw_err);
  OwnedError err(raw_err);
  if (!launched) return fail(err ? err->message : "cannot open " + std::string(uri));
  return {};
}

// The folder that holds `path`, opened; on the worker, as it looks at the
// file system.
Status reveal(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return fail("path does not exist: " + path);
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  auto uri = take_text(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
  if (!uri) return fail("cannot reveal " + path);
  return launch(*uri);
}

void on_launcher(ShellCore& core, std::function<Status()> work, std::function<void(Status)> done) {
  if (!core.launches) core.launches = std::make_unique<SerialWorker>("quarn-shell-opener", "the opener plugin");
  if (!core.launches->post([work = std::move(work), done] {
        Status st = work();
        if (done) done(std::move(st));
      }) &&
      done)
    done(fail(kLaunchesBusy));
}

void answer(const Responder& r, const Status& st) {
  if (!st.ok()) return r.error(st.error());
  r.ok();
}

}  // namespace

void open_with_system(ShellCore& core, std::string_view url, std::function<void(Status)> done) {
  if (Status scope = check_opener_scope(url); !scope.ok()) {
    if (done) done(std::move(scope));
    return;
  }
  on_launcher(core, [address = opener_address(url)] { return launch(address); }, std::move(done));
}

void register_opener_plugins(ShellCore& core) {
  core.commands.add("plugin:opener|open_url", [&core](const CommandRequest& req, Responder r) {
    auto url = arg_string(req.args, "url");
    if (!url.ok()) return r.error(url.error());
    open_with_system(core, *url, [r](Status st) { answer(r, st); });
  });
  core.commands.add("plugin:opener|reveal_item_in_dir", [&core](const CommandRequest& req, Responder r) {
    auto path = arg_string(req.args, "path");
    if (!path.ok()) return r.error(path.error());
    if (Status st = check_fs_scope(*path); !st.ok()) return r.error(st.error());
    on_launcher(core, [path = *path] { return reveal(path); }, [r](Status st) { answer(r, st); });
  });
}

}  // namespace quarn::shell
