#pragma once
// Which thread is the window's main thread, and the checks of the rule that
// nothing waits there. The window shell marks its thread before its loop
// runs; in a process without a window no thread is the main one and every
// check passes. In debug and test builds a broken rule ends the process
// with the place that broke it; elsewhere the checks cost nothing.

#include <source_location>

namespace quarn::platform {

void mark_main_thread();
bool on_main_thread();

// Code that touches the window.
void assert_main_thread(std::source_location where = std::source_location::current());
// Code that may wait.
void assert_off_main_thread(std::source_location where = std::source_location::current());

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
