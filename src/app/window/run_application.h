#pragma once
// The desktop application: start-up, the window and its event loop, and
// the end of the process once the last window is gone.

namespace quarn::app {

// Does not return: the process ends with the event loop's exit code.
[[noreturn]] void run_application(int argc, char** argv);

}  // namespace quarn::app
