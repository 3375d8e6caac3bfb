// The opener plugin: addresses and folders go to the system's handler.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/page_permissions.h"
#include "shell/shell_core.h"

namespace quarn::shell {

namespace {

Status launch(std::string_view uri) {
  // Tests record what would be opened instead of starting a browser.
  if (const char* log = std::getenv("QUARN_TEST_OPENER_LOG"); log != nullptr && log[0] != '\0') {
    std::ofstream(log, std::ios::app) << uri << "\n";
    return {};
  }
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(std::string(uri).c_str(), nullptr, &err)) {
    std::string text = err ? err->message : "cannot open " + std::string(uri);
    if (err) g_error_free(err);
    return fail(text);
  }
  return {};
}

}  // namespace

Status open_with_system(std::string_view url) {
  QUARN_TRY(check_opener_scope(url));
  return launch(opener_address(url));
}

void register_opener_plugins(ShellCore& core) {
  core.commands.add("plugin:opener|open_url", [](const CommandRequest& req, Responder r) {
    auto url = arg_string(req.args, "url");
    if (!url.ok()) return r.error(url.error());
    Status st = open_with_system(*url);
    if (!st.ok()) return r.error(st.error());
    r.ok();
  });
  core.commands.add("plugin:opener|reveal_item_in_dir", [](const CommandRequest& req, Responder r) {
    auto path = arg_string(req.args, "path");
    if (!path.ok()) return r.error(path.error());
    if (Status st = check_fs_scope(*path); !st.ok()) return r.error(st.error());
    std::error_code ec;
    if (!std::filesystem::exists(*path, ec)) return r.error("path does not exist: " + *path);
    std::filesystem::path folder = std::filesystem::path(*path).parent_path();
    char* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (uri == nullptr) return r.error("cannot reveal " + *path);
    Status st = launch(uri);
    g_free(uri);
    if (!st.ok()) return r.error(st.error());
    r.ok();
  });
}

}  // namespace quarn::shell
