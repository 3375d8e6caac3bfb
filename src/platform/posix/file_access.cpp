#include "platform/file_access.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/posix/errno_code.h"

namespace quarn::platform {
namespace {

class KindCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "file kind"; }
  std::string message(int) const override { return "not a regular file"; }
};

using detail::errno_code;

int open_flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::read: return O_RDONLY;
    case OpenMode::write_existing: return O_WRONLY;
    case OpenMode::write_create_truncate: return O_WRONLY | O_CREAT;
  }
  return O_RDONLY;
}

// Refuses folders and everything that is not a regular file.
std::error_code kind_error(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return errno_code(EISDIR);
  if (!S_ISREG(st.st_mode)) return not_regular_file_error();
  return {};
}

OsStatus write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_code());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The paths given here passed OsText or were made from one that did.
OsResult<OpenFile> open_regular_text(const std::string& path, OpenMode mode) {
  // Look first so that a FIFO or a device is never opened at all; the check
  // on the open descriptor closes the gap of a swap in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (auto bad = kind_error(st)) return fail(bad);
  } else if (errno != ENOENT || mode != OpenMode::write_create_truncate) {
    return fail(errno_code());
  }
  int fd = ::open(path.c_str(), open_flags(mode) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return fail(errno_code());
  OpenFile file{UniqueFd(fd)};
  if (::fstat(fd, &st) != 0) return fail(errno_code());
  if (auto bad = kind_error(st)) return fail(bad);
  // Regular files ignore O_NONBLOCK; clear it all the same for plain semantics.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (mode == OpenMode::write_create_truncate && st.st_size != 0 && ::ftruncate(fd, 0) != 0)
    return fail(errno_code());
  return file;
}

// Writes a file's new contents to the file it is given.
using Fill = std::function<OsStatus(OpenFile&)>;

OsStatus write_in_place(const std::string& path, const Fill& fill) {
  QUARN_TRY_ASSIGN(auto file, open_regular_text(path, OpenMode::write_create_truncate));
  return fill(file);
}

std::string sibling_name(const std::filesystem::path& target) {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string tag;
  for (int i = 0; i < 12; ++i) tag += hex[rd() % 16];
  return "." + target.filename().string() + "." + tag + ".tmp";
}

// The one way a whole file is replaced: `fill` writes the new contents to a
// sibling, which is flushed and renamed over the file, and the folder is
// flushed after it. A file that was there gives the sibling its permission
// bits and owner; a new one gets the mode that the umask leaves of 0666.
OsStatus replace_whole_file(const std::string& path, const Fill& fill) {
  namespace fs = std::filesystem;
  fs::path target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    fs::path resolved = fs::canonical(target, ec);
    if (ec) return write_in_place(path, fill);  // a dangling link: create its target
    target = resolved;
  }
  bool existed = ::stat(target.c_str(), &st) == 0;
  if (!existed && errno != ENOENT) return fail(errno_code());
  if (existed) {
    if (auto bad = kind_error(st)) return fail(bad);
    // Further hard links share the contents: only a write in place reaches them.
    if (st.st_nlink > 1) return write_in_place(target.string(), fill);
  }

  fs::path dir = folder_of(target);
  fs::path temp = dir / sibling_name(target);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, existed ? 0600 : 0666);
  // No right to make a file beside it: only a write in place is left.
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) return write_in_place(target.string(), fill);
  if (fd < 0) return fail(errno_code());
  OpenFile guard{UniqueFd(fd)};
  auto discard = [&](std::error_code ec) -> OsStatus {
    ::unlink(temp.c_str());
    return fail(ec);
  };
  if (existed) {
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
      // An owner that cannot be kept: the file stays whose it is.
      ::unlink(temp.c_str());
      return write_in_place(target.string(), fill);
    }
    if (::fchmod(fd, st.st_mode & 07777) != 0) return discard(errno_code());
  }
  if (auto w = fill(guard); !w) return discard(w.error());
  if (::fsync(fd) != 0) return discard(errno_code());
  if (auto renamed = rename_replacing(temp, target); !renamed) return discard(renamed.error());
  return sync_folder(dir);
}

}  // namespace

OsError not_regular_file_error() {
  static const KindCategory category;
  return {1, category};
}

OsResult<std::uint64_t> OpenFile::size() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return fail(errno_code());
  return static_cast<std::uint64_t>(st.st_size);
}

OsStatus OpenFile::seek(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return fail(errno_code(EINVAL));
  if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return fail(errno_code());
  return {};
}

OsResult<std::size_t> OpenFile::read_some(std::span<char> into) {
  for (;;) {
    ssize_t n = ::read(fd_.get(), into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EPIPE) return std::size_t{0};
    return fail(errno_code());
  }
}

OsResult<std::size_t> OpenFile::read_full(std::span<char> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    QUARN_TRY_ASSIGN(auto n, read_some(into.subspan(got)));
    if (n == 0) break;
    got += n;
  }
  return got;
}

OsStatus OpenFile::write_all(std::string_view bytes) { return write_fd(fd_.get(), bytes); }

OsResult<OpenFile> open_regular(const OsText& path, OpenMode mode) {
  return open_regular_text(path.str(), mode);
}

OsStatus replace_file_contents(const OsText& path, std::string_view bytes) {
  return replace_whole_file(path.str(), [bytes](OpenFile& file) { return file.write_all(bytes); });
}

OsStatus copy_regular_file(const OsText& src_text, const OsText& dst_text) {
  const std::string &src = src_text.str(), &dst = dst_text.str();
  QUARN_TRY_ASSIGN(auto in, open_regular_text(src, OpenMode::read));
  struct stat from {}, to {};
  if (::stat(src.c_str(), &from) != 0) return fail(errno_code());
  if (::stat(dst.c_str(), &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino)
    return fail(errno_code(EINVAL));  // onto itself: truncating it would lose the data
  QUARN_TRY_ASSIGN(std::uint64_t left, in.size());
  // As large as the source was when opened: one that keeps growing would
  // otherwise be copied without end.
  auto copy = [&in, left](OpenFile& out) mutable -> OsStatus {
    std::string buffer(256 * 1024, '\0');
    while (left > 0) {
      QUARN_TRY_ASSIGN(auto n, in.read_some(std::span(buffer).first(std::min<std::uint64_t>(left, buffer.size()))));
      if (n == 0) break;
      left -= n;
      QUARN_TRY(out.write_all(std::string_view(buffer.data(), n)));
    }
    return {};
  };
  QUARN_TRY(replace_whole_file(dst, copy));
  std::error_code ec;
  std::filesystem::permissions(dst, static_cast<std::filesystem::perms>(from.st_mode & 07777), ec);
  return {};
}

}  // namespace quarn::platform
