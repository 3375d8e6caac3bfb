#pragma once
// What an in-process terminal starts: the default shell without arguments,
// in the application's environment with TERM for the page's emulator.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/pty.h"

namespace quarn::app {

// The folder the shell starts in: `cwd` (or the application's current
// folder) when it is an existing folder, otherwise the profile folder of
// `env` (USERPROFILE, else HOME) when that is one, otherwise empty, so the
// shell inherits the application's folder. A relative folder is taken
// against the application's current folder.
std::string local_start_folder(const std::optional<std::string>& cwd, const std::vector<std::string>& env);

// Fails when a text of the command cannot reach the system whole.
Result<platform::PtyCommand> local_shell_command(const std::optional<std::string>& cwd);

}  // namespace quarn::app
