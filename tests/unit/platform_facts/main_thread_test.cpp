// The main-thread rule in a test build: a wait on the window's thread, or
// window work on another, ends the process saying where; the right thread
// passes, and so does every thread of a process without a window.

#include <gtest/gtest.h>

#include <thread>

#include "platform/main_thread.h"
#include "platform/process_table.h"

namespace quarn::platform {
namespace {

void on_other_thread(void (*body)()) { std::thread(body).join(); }

TEST(MainThreadDeathTest, ABrokenRuleEndsTheProcessNamingThePlace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        mark_main_thread();
        assert_off_main_thread();
      },
      "main-thread rule broken: .*main_thread_test.cpp:[0-9]+.* may wait, so it must not run on the main thread");
  EXPECT_DEATH(
      {
        mark_main_thread();
        on_other_thread([] { assert_main_thread(); });
      },
      "main-thread rule broken: .* must run on the window's main thread");
}

TEST(MainThreadDeathTest, TheRightThreadAndTheStartUpsWaitPass) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each case in a child, so the mark stays out of this process.
  EXPECT_EXIT(
      {
        on_other_thread([] { assert_off_main_thread(); });  // no window yet
        mark_main_thread();
        assert_main_thread();
        on_other_thread([] { assert_off_main_thread(); });
        {
          MainThreadMayWait start_up;
          assert_off_main_thread();
        }
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// A scan of the whole process table reads files of every process: on the
// window's main thread it ends a test build. A look at a few listed
// processes (the start-up's at its own) is no scan.
TEST(MainThreadDeathTest, AProcessScanOnTheMainThreadEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        mark_main_thread();
        ProcessTable().refresh();
      },
      "main-thread rule broken: .*process_table.cpp.* may wait");
  EXPECT_EXIT(
      {
        mark_main_thread();
        const std::uint32_t self[] = {1};
        ProcessTable().refresh_processes(self);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quarn::platform
