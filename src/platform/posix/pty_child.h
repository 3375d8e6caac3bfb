#pragma once
// The child side of starting a shell on a pseudo-terminal, shared by the
// daemon's own fork and the job guardian's.

#include <errno.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/posix/forked_child.h"
#include "platform/process_lifetime.h"

namespace quarn::platform::detail {

// Everything the child needs, laid out before the fork.
struct ChildPlan {
  int slave = -1;
  int status_fd = -1;
  pid_t parent = 0;
  const char* path = nullptr;
  const char* cwd = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
};

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] inline void run_child(const ChildPlan& plan) {
  reset_child_signals();

  // The shell dies with its parent however that ends.
  tie_child_to_parent(plan.parent);

  if (::setsid() < 0) report_child_failure(plan.status_fd, errno);
  if (::ioctl(plan.slave, TIOCSCTTY, 0) < 0) report_child_failure(plan.status_fd, errno);
  for (int fd = 0; fd < 3; ++fd) {
    if (::dup2(plan.slave, fd) < 0) report_child_failure(plan.status_fd, errno);
  }
  if (plan.slave > 2) ::close(plan.slave);
  close_child_descriptors(plan.status_fd);

  if (plan.cwd != nullptr && ::chdir(plan.cwd) < 0) report_child_failure(plan.status_fd, errno);
  ::execve(plan.path, plan.argv, plan.envp);
  report_child_failure(plan.status_fd, errno);
}

}  // namespace quarn::platform::detail
