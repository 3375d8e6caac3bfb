/*
 * Starts named threads and reports a body's uncaught exception, with the thread's name and owner,
 * through record_crash and stderr instead of letting it end the process. start_thread names the
 * new thread and prepares it for crashes before the body runs. The name lives in a per-thread
 * buffer, which thread_name_for_crash reads without allocating.
 */
#include "platform/thread.h"

#include <cxxabi.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>

#include "platform/crash_log.h"
#include "platform/posix/thread_record.h"

namespace quarn::platform {

namespace {

// Linux takes at most 16 bytes including the terminator; a longer name would be rejected, not cut.
constexpr std::size_t kOsNameLimit = 15;
constexpr std::size_t kFullNameLimit = 127;

thread_local char t_full_name[kFullNameLimit + 1] = {};

void report_failed_body(const std::string& name, const std::string& owner, const char* what) {
  std::string report = "thread '" + (name.empty() ? std::string("unnamed") : name) + "' (owner: " +
                       owner + ") ended by an uncaught exception: " + what;
  record_crash(report);
  // What an uncaught exception would have printed, minus the end of the process.
  std::fprintf(stderr, "%s\n", report.c_str());
}

}  // namespace

namespace detail {

const char* thread_name_for_crash() noexcept {
  if (t_full_name[0] != '\0') return t_full_name;
  // On Linux only the first thread's id equals the process id.
  return ::gettid() == ::getpid() ? "main" : "unnamed";
}

}  // namespace detail

void name_current_thread(std::string_view name) {
  std::size_t full = std::min(name.size(), kFullNameLimit);
  std::memcpy(t_full_name, name.data(), full);
  // Ends the text here, since a longer earlier name may still fill the buffer beyond.
  t_full_name[full] = '\0';
  char os_name[kOsNameLimit + 1] = {};
  std::memcpy(os_name, name.data(), std::min(name.size(), kOsNameLimit));
  ::pthread_setname_np(::pthread_self(), os_name);
}

std::string current_thread_name() { return detail::thread_name_for_crash(); }

Result<std::thread> start_thread(std::string name, std::string owner, std::function<void()> body) {
  try {
    // The name is copied, not moved, because the handler below still needs it when no thread
    // starts.
    return std::thread([name, owner = std::move(owner), body = std::move(body)] {
      if (!name.empty()) name_current_thread(name);
      detail::prepare_thread_for_crashes();
      try {
        body();
      } catch (abi::__forced_unwind&) {
        throw;  // thread cancellation must unwind to its end
      } catch (const std::exception& e) {
        report_failed_body(name, owner, e.what());
      } catch (...) {
        report_failed_body(name, owner, "an exception of unknown type");
      }
    });
  } catch (const std::system_error& e) {
    return fail("failed to start thread " + (name.empty() ? std::string("unnamed") : name) + ": " +
                e.what());
  }
}

}  // namespace quarn::platform
