/*
 * Takes and probes a write lock over a whole file that marks a running instance. The lock belongs
 * to the open file description, so the kernel drops it once the last descriptor for it is closed,
 * also after a crash. Taking creates the file if needed, while probing neither creates it nor
 * changes a lock.
 */
#include "platform/instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/os_error.h"

namespace quarn::platform {

namespace {

struct flock whole_file(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // Length 0 reaches to the end of the file however far it grows, so an empty file can be locked
  // too.
  lock.l_len = 0;
  return lock;
}

Unexpected<std::string> lock_fail(const char* what, const std::filesystem::path& file, int code) {
  return fail(std::string(what) + " " + file.string() + ": " + os_error_text(code));
}

}  // namespace

Result<std::optional<InstanceLock>> take_instance_lock(const std::filesystem::path& lock_file) {
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return lock_fail("open", lock_file, errno);
  struct flock lock = whole_file(F_WRLCK);
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    int err = errno;
    ::close(fd);
    // Another holder is an answer and not a failure: a success with an empty optional.
    if (err == EAGAIN || err == EACCES) return std::optional<InstanceLock>();
    return lock_fail("lock", lock_file, err);
  }
  return std::optional<InstanceLock>(InstanceLock(UniqueFd(fd)));
}

Result<bool> instance_lock_held(const std::filesystem::path& lock_file) {
  int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return lock_fail("open", lock_file, errno);
  }
  struct flock probe = whole_file(F_WRLCK);
  int rc = ::fcntl(fd, F_OFD_GETLK, &probe);
  int err = errno;
  ::close(fd);
  if (rc != 0) return lock_fail("probe", lock_file, err);
  // The kernel sets F_UNLCK when the lock could have been placed, and otherwise describes the lock
  // in the way.
  return probe.l_type != F_UNLCK;
}

}  // namespace quarn::platform
