/*
 * Runs work in a forked child whose writes meet a size limit, and carries its text back through a
 * pipe. The child tries a tmpfs in its own mount namespace and otherwise takes a file-size limit;
 * a leading t or l tells the parent which one held. The parent reads to the end of the pipe before
 * it waits for the child, so a long report cannot fill the pipe and block both.
 */
#include "support/small_disk.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace quarn::test {
namespace {

bool write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// A user namespace makes an unprivileged child root of its own mounts.
bool enter_mount_namespace() {
  if (::unshare(CLONE_NEWNS) == 0) return true;
  // Read before unshare: inside a new user namespace without a map these calls give the overflow
  // id, not the real one.
  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  // The kernel takes an unprivileged gid_map only after setgroups is denied, so this write comes
  // first.
  return write_text("/proc/self/setgroups", "deny") &&
         write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
         write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

bool mount_small_tmpfs(const std::filesystem::path& folder, std::size_t bytes) {
  if (!enter_mount_namespace()) return false;
  // Nothing mounted here reaches the rest of the machine.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

}  // namespace

SmallDiskRun on_small_disk(const std::filesystem::path& folder, std::size_t bytes,
                           const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return {false, "no pipe"};
  pid_t pid = ::fork();
  if (pid < 0) return {false, "no fork"};
  if (pid == 0) {
    ::close(fds[0]);
    char how = mount_small_tmpfs(folder, bytes) ? 't' : 'l';
    if (how == 'l') {
      // A write past the limit then fails instead of ending the process.
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{bytes, bytes};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    }
    std::string out = how + work();
    // A pipe write may take only part of the text, so the loop goes on from what was taken.
    for (std::size_t done = 0; done < out.size();) {
      ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(4);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that finished sent at least its letter, so an empty text counts as a failure too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.empty())
    return {false, "the child failed (status " + std::to_string(status) + ")"};
  return {got[0] == 't', got.substr(1)};
}

}  // namespace quarn::test
