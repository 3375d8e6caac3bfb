#pragma once
// The desktop application's way into the window shell: the context is built
// on a thread of its own, then the shell runs the event loop.

#include "shell/shell.h"

namespace quarn::shell {

// Builds the context from the embedded table on the thread "quarn-context"
// and runs the shell with the options read from the command line and the
// given set-up step. Returns the process's exit code (101 when the context
// could not be built).
int run_window_app(int argc, char** argv, AssetTable assets, std::function<Status(Shell&)> setup = {});

}  // namespace quarn::shell
