/*
 * Defines an fsync that describes the descriptor, appends that to a log, then returns the real
 * call's result. One mutex guards the log, which take_fsyncs empties as it returns it.
 */
#include "support/fsync_log.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace quarn::test {
namespace {

std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

std::vector<Fsync>& log() {
  static std::vector<Fsync> entries;
  return entries;
}

Fsync describe(int fd) {
  Fsync f;
  std::error_code ec;
  // Resolved at flush time, so a file renamed afterwards stays in the log under its earlier name.
  f.path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
  struct stat st {};
  f.folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  if (f.folder) {
    for (std::filesystem::directory_iterator it(f.path, ec), end; !ec && it != end; it.increment(ec))
      f.entries.push_back(it->path().filename().string());
    std::sort(f.entries.begin(), f.entries.end());
  }
  return f;
}

}  // namespace

std::vector<Fsync> take_fsyncs() {
  std::lock_guard lock(log_mutex());
  return std::exchange(log(), {});
}

}  // namespace quarn::test

// Stands in for the C library's, whose own it then calls: the program's code
// that flushes a file reaches this one.
extern "C" int fsync(int fd) {
  using Real = int (*)(int);
  // RTLD_NEXT looks past this definition; finding this one again would recurse without end.
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fsync"));
  quarn::test::Fsync f = quarn::test::describe(fd);
  {
    // Logged before the real call, so a failed flush is recorded too, and the lock is not held
    // during disk work.
    std::lock_guard lock(quarn::test::log_mutex());
    quarn::test::log().push_back(std::move(f));
  }
  return real(fd);
}
