#pragma once
// Which thread is the window's main thread, and the checks of the rule that
// nothing waits there. The window shell marks its thread before its loop
// runs; in a process without a window no thread is the main one and every
// check passes. In debug and test builds a broken rule ends the process
// with the place that broke it; elsewhere the checks cost nothing.

namespace quarn::platform {

// Where a check was made. std::source_location needs a builtin that the
// fuzz build's clang lacks; these three builtins are in both compilers.
struct CallSite {
  const char* function = "";
  const char* file = "";
  int line = 0;

  static constexpr CallSite here(const char* function = __builtin_FUNCTION(), const char* file = __builtin_FILE(),
                                 int line = __builtin_LINE()) {
    return CallSite{function, file, line};
  }
};

void mark_main_thread();
bool on_main_thread();

// Code that touches the window.
void assert_main_thread(CallSite where = CallSite::here());
// Code that may wait.
void assert_off_main_thread(CallSite where = CallSite::here());

// While one lives, the main thread may wait: only the start-up's own
// connection to the daemon, before the window answers anything.
class MainThreadMayWait {
 public:
  MainThreadMayWait();
  ~MainThreadMayWait();
  MainThreadMayWait(const MainThreadMayWait&) = delete;
  MainThreadMayWait& operator=(const MainThreadMayWait&) = delete;
};

}  // namespace quarn::platform
