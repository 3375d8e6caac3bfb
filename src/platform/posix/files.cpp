/*
 * Provides the steps for private files and for putting a finished file in place. A PrivateFile is
 * opened under a lock, filled, synced and closed; renaming it over its target and then syncing the
 * folder makes the change lasting. The sync has to come before the rename, or a power loss could
 * leave the new name on incomplete contents. Failures are returned as errno codes.
 */
#include "platform/files.h"

#include "platform/posix/errno_code.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn::platform {

OsStatus create_private_directories(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(detail::errno_code(ENOTDIR));
  }
  std::filesystem::path parent = folder.parent_path();
  // Parents are made first: for "a/b/c" the calls go down to "a", whose parent is empty. The
  // second test ends the recursion at "/", which is its own parent.
  if (!parent.empty() && parent != folder) {
    OsStatus made = create_private_directories(parent);
    if (!made.ok()) return made;
  }
  // EEXIST is accepted because another process may have made the folder since the stat above.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(detail::errno_code());
  return {};
}

OsResult<std::string> read_whole_file(const std::filesystem::path& path) {
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return fail(detail::errno_code());
  UniqueFd fd(raw);
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(detail::errno_code());
    }
    // Only a read of zero bytes ends the file; its reported size is not used, so files under
    // /proc, which report zero, are read whole too.
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

OsResult<PrivateFile> PrivateFile::open_truncated(const std::filesystem::path& path) {
  for (;;) {
    // Not truncated on open: another writer may still be filling it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(detail::errno_code());
    // From here each return closes the descriptor, and the lock goes with it.
    PrivateFile file{UniqueFd(fd)};
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int rc;
    do {
      // This lock belongs to the open file, not the process, so two threads that each open the
      // path exclude one another too.
      rc = ::fcntl(fd, F_OFD_SETLKW, &lock);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return fail(detail::errno_code());
    // The writer before us may have renamed this file onto its target.
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0) return fail(detail::errno_code());
    // Equal device and inode numbers show that the path still names the locked file. Otherwise the
    // lock guards a file that has moved or gone, and the loop opens the path anew.
    if (::lstat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino) continue;
    if (::ftruncate(fd, 0) != 0) return fail(detail::errno_code());
    // A file left by someone else keeps its mode on open; make it ours alone.
    if (::fchmod(fd, 0600) != 0) return fail(detail::errno_code());
    return file;
  }
}

OsStatus PrivateFile::write_all(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(detail::errno_code());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

OsStatus PrivateFile::sync() {
  if (::fsync(fd_.get()) != 0) return fail(detail::errno_code());
  return {};
}

OsStatus PrivateFile::close() {
  // Ownership is given up first, so the destructor does not close the same number again. On Linux
  // the descriptor is gone even when close is interrupted, hence no retry on EINTR.
  int fd = fd_.release();
  if (::close(fd) != 0 && errno != EINTR) return fail(detail::errno_code());
  return {};
}

OsStatus rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(detail::errno_code());
  return {};
}

// A rename changes the folder, not the file, so syncing the file alone does not make the new name
// last.
OsStatus sync_folder(const std::filesystem::path& folder) {
  int raw = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return fail(detail::errno_code());
  UniqueFd fd(raw);
  // EINVAL comes from file systems that cannot sync a folder and is accepted.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail(detail::errno_code());
  return {};
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  // A bare name such as "a.txt" has an empty parent, which could not be opened as a folder.
  return parent.empty() ? std::filesystem::path(".") : parent;
}

OsStatus rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail(detail::errno_code());
  // A file system without the flag.
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return fail(detail::errno_code());
  if (!S_ISDIR(st.st_mode)) {
    // link refuses an existing target with EEXIST, which keeps the promise not to replace. Both
    // names exist until the unlink; if that fails, the error is returned with both in place.
    if (::link(from.c_str(), to.c_str()) != 0) return fail(detail::errno_code());
    if (::unlink(from.c_str()) != 0) return fail(detail::errno_code());
    return {};
  }
  if (::lstat(to.c_str(), &st) == 0) return fail(detail::errno_code(EEXIST));
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(detail::errno_code());
  return {};
}

}  // namespace quarn::platform
