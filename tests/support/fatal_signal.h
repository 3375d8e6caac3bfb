#pragma once

#include <signal.h>
#include <sys/wait.h>

namespace quarn::test {

// Whether a wait status is the end a fatal signal's previous behaviour gives
// after our crash handler ran: death by that signal. Under AddressSanitizer
// the previous handler of SIGSEGV, SIGBUS and SIGFPE is the sanitizer's,
// which reports and exits with a failure code instead.
inline bool ended_by_fatal_signal(int status, int sig) {
#if defined(__SANITIZE_ADDRESS__)
  if ((sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE) && WIFEXITED(status)) return WEXITSTATUS(status) != 0;
#endif
  return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

}  // namespace quarn::test
