#include "platform/files.h"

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
    return fail(ENOTDIR);
  }
  std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    OsStatus made = create_private_directories(parent);
    if (!made.ok()) return made;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno);
  return {};
}

Result<PrivateFile, int> PrivateFile::open_truncated(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(errno);
  // A file left by someone else keeps its mode on open; make it ours alone.
  if (::fchmod(fd, 0600) != 0) {
    int err = errno;
    ::close(fd);
    return fail(err);
  }
  return PrivateFile(fd);
}

PrivateFile::~PrivateFile() {
  if (fd_ >= 0) ::close(fd_);
}

OsStatus PrivateFile::write_all(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

OsStatus PrivateFile::sync() {
  if (::fsync(fd_) != 0) return fail(errno);
  return {};
}

OsStatus PrivateFile::close() {
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return fail(errno);
  return {};
}

OsStatus rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace quarn::platform
