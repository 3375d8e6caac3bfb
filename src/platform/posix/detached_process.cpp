/*
 * Starts a program that is no child of this process, by forking twice and calling execve in the
 * grandchild. The outcome comes back over a close-on-exec pipe: a successful exec closes the last
 * write end and the parent reads end of file, while a failed step sends its errno value. The
 * caller therefore waits until the program has started or failed to.
 */
#include "platform/detached_process.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os_error.h"
#include "platform/posix/forked_child.h"

extern char** environ;

namespace quarn::platform {

namespace {

// The grandchild: async-signal-safe calls only.
[[noreturn]] void exec_detached(int status_fd, const char* path, char* const* argv) {
  detail::reset_child_signals();

  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) detail::report_child_failure(status_fd, errno);
  for (int fd = 0; fd < 3; ++fd) {
    if (::dup2(null_fd, fd) < 0) detail::report_child_failure(status_fd, errno);
  }
  detail::close_child_descriptors(status_fd);
  ::execve(path, argv, environ);
  // Reached only when execve failed, as it does not return on success.
  detail::report_child_failure(status_fd, errno);
}

}  // namespace

Result<std::string> own_executable_path() {
  char buffer[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n < 0) return fail(last_os_error_text());
  // readlink adds no terminator, so the length must come from its result.
  return std::string(buffer, static_cast<std::size_t>(n));
}

Status start_detached(const std::string& path, const std::vector<std::string>& args) {
  // Everything the children use is laid out before the fork.
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(path);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into `owned`, which must not change from here on.
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) return fail(last_os_error_text());

  pid_t middle = ::fork();
  if (middle < 0) {
    int err = errno;
    ::close(status[0]);
    ::close(status[1]);
    return fail(os_error_text(err));
  }
  if (middle == 0) {
    ::close(status[0]);
    // A new session, then a second fork, so the program is no child of ours
    // and can never take a controlling terminal.
    if (::setsid() < 0) detail::report_child_failure(status[1], errno);
    // The middle process exits right after this fork, so the grandchild is adopted by another
    // process and the waitpid below is short.
    pid_t grandchild = ::fork();
    if (grandchild < 0) detail::report_child_failure(status[1], errno);
    if (grandchild == 0) exec_detached(status[1], path.c_str(), argv.data());
    ::_exit(0);
  }

  ::close(status[1]);
  // Our own write end had to be closed first; with it open, the read would never see end of file.
  int code = 0;
  ssize_t got;
  do {
    got = ::read(status[0], &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  ::close(status[0]);
  int ignored = 0;
  // Collects the middle process, which would otherwise remain as a zombie.
  while (::waitpid(middle, &ignored, 0) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof code)) return fail(os_error_text(code));
  return {};
}

}  // namespace quarn::platform
