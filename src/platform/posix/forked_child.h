#pragma once
// Steps every forked child takes before exec. They run between fork and exec
// in a process that may have had other threads, so each makes
// async-signal-safe calls only and allocates nothing.

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quarn::platform::detail {

// The new program starts with every signal at its default action and none
// blocked, whatever handlers and mask this process had.
inline void reset_child_signals() noexcept {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Hands `code` (an errno) to the parent through the status pipe and ends.
[[noreturn]] inline void report_child_failure(int status_fd, int code) noexcept {
  (void)!::write(status_fd, &code, sizeof code);
  ::_exit(127);
}

// Nothing of ours may leak into the program: closes every descriptor above
// the standard three but the status pipe, which closes itself at exec.
inline void close_child_descriptors(int status_fd) noexcept {
  if (status_fd > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(status_fd - 1), 0u);
  ::syscall(SYS_close_range, static_cast<unsigned>(status_fd + 1), ~0u, 0u);
}

}  // namespace quarn::platform::detail
