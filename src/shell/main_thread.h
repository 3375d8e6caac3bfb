#pragma once
// The shell's side of the main-thread rule: what touches GTK runs on the
// window's main thread, and what may wait never does. Both fail loudly in
// debug and test builds.

#include "platform/main_thread.h"

namespace quarn::shell {

inline void assert_main_thread(platform::CallSite where = platform::CallSite::here()) {
  platform::assert_main_thread(where);
}

inline void assert_off_main_thread(platform::CallSite where = platform::CallSite::here()) {
  platform::assert_off_main_thread(where);
}

}  // namespace quarn::shell
