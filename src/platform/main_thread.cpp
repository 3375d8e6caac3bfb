/*
 * Remembers which thread is the window's and aborts the process when a checked function runs on
 * the wrong side of that line. The asserts compare the calling thread with the stored id, and
 * living MainThreadMayWait objects relax the off-main check through a shared counter.
 */
#include "platform/main_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/crash_log.h"

namespace quarn::platform {
namespace {

#if defined(QUARN_THREAD_CHECKS) || !defined(NDEBUG)
constexpr bool kMainThreadChecks = true;
#else
constexpr bool kMainThreadChecks = false;
#endif

// Process-wide: set once by the window shell, read by every thread.
std::atomic<std::thread::id> window_thread_id{};
// A count rather than a flag, so guards can overlap: with two alive, ending one leaves 1 and
// waiting stays allowed.
std::atomic<int> main_thread_waits_allowed{0};

[[noreturn]] void main_thread_rule_broken(const CallSite& where, const char* rule) {
  std::string report = std::string("main-thread rule broken: ") + where.function + " (" + where.file +
                       ":" + std::to_string(where.line) + ") " + rule;
  // Printed first, because record_crash writes nothing until the crash log is installed.
  std::fprintf(stderr, "quarn: %s\n", report.c_str());
  record_crash(report);
  std::abort();
}

}  // namespace

void mark_main_thread() { window_thread_id.store(std::this_thread::get_id()); }

bool on_main_thread() { return window_thread_id.load() == std::this_thread::get_id(); }

void assert_main_thread(CallSite where) {
  if (!kMainThreadChecks) return;
  // The default id matches no running thread, so without this test every call before
  // mark_main_thread would abort.
  if (window_thread_id.load() == std::thread::id{}) return;
  if (!on_main_thread()) main_thread_rule_broken(where, "must run on the window's main thread");
}

void assert_off_main_thread(CallSite where) {
  if (!kMainThreadChecks) return;
  if (on_main_thread() && main_thread_waits_allowed.load() == 0) main_thread_rule_broken(where, "may wait, so it must not run on the main thread");
}

MainThreadMayWait::MainThreadMayWait() { main_thread_waits_allowed.fetch_add(1); }
MainThreadMayWait::~MainThreadMayWait() { main_thread_waits_allowed.fetch_sub(1); }

}  // namespace quarn::platform
