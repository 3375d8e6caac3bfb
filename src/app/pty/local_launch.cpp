/*
 * Builds the command for a terminal's shell. The environment is copied and its TERM replaced, then
 * the start folder is chosen with that copy at hand, and both go with the default shell into one
 * command. A missing folder does not fail the launch: the next choice is tried, and at last the
 * folder stays empty.
 */
#include "app/pty/local_launch.h"

#include <filesystem>
#include <system_error>

#include "common/shell_choice.h"
#include "platform/file_access.h"

namespace quarn::app {
namespace {

bool is_folder(const std::string& path) {
  std::error_code ec;
  // With `ec`, a path that cannot be examined counts as no folder instead of throwing.
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& entry : env) {
    // The size test keeps the index in range; the '=' keeps HOME from matching HOMEDRIVE=C:.
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string local_start_folder(const std::optional<std::string>& cwd, const std::vector<std::string>& env) {
  std::string wanted;
  if (cwd) {
    wanted = *cwd;
  } else {
    std::error_code ec;
    auto here = std::filesystem::current_path(ec);
    if (!ec) wanted = here.string();
  }
  if (is_folder(wanted)) return wanted;
  for (const char* name : {"USERPROFILE", "HOME"}) {
    if (auto profile = env_value(env, name); profile && is_folder(*profile)) return *profile;
  }
  return {};
}

Result<platform::PtyCommand> local_shell_command(const std::optional<std::string>& cwd) {
  auto env = platform::current_environment();
  // The '=' in the prefix spares names such as TERMINFO.
  std::erase_if(env, [](const std::string& e) { return e.rfind("TERM=", 0) == 0; });
  env.emplace_back("TERM=xterm-256color");
  std::string folder = local_start_folder(cwd, env);
  const std::string program = default_shell();
  // A text the system would read short (a NUL in the folder) is refused.
  auto command = platform::PtyCommand::from(program, {}, env, folder);
  if (!command) return fail("cannot start " + program + ": " + platform::error_text(command.error()));
  return std::move(*command);
}

}  // namespace quarn::app
