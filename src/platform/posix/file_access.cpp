#include "platform/file_access.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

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

Result<void, std::error_code> write_fd(int fd, std::string_view bytes) {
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

Result<void, std::error_code> write_in_place(const std::string& path, std::string_view bytes) {
  auto file = open_regular(path, OpenMode::write_create_truncate);
  if (!file) return fail(file.error());
  return file->write_all(bytes);
}

std::string sibling_name(const std::filesystem::path& target) {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string tag;
  for (int i = 0; i < 12; ++i) tag += hex[rd() % 16];
  return "." + target.filename().string() + "." + tag + ".tmp";
}

}  // namespace

std::error_code not_regular_file_error() {
  static const KindCategory category;
  return {1, category};
}

std::string error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t, std::error_code> OpenFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(errno_code());
  return static_cast<std::uint64_t>(st.st_size);
}

Result<void, std::error_code> OpenFile::seek(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return fail(errno_code(EINVAL));
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(errno_code());
  return {};
}

Result<std::size_t, std::error_code> OpenFile::read_some(std::span<char> into) {
  for (;;) {
    ssize_t n = ::read(fd_, into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EPIPE) return std::size_t{0};
    return fail(errno_code());
  }
}

Result<std::size_t, std::error_code> OpenFile::read_full(std::span<char> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    auto n = read_some(into.subspan(got));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

Result<void, std::error_code> OpenFile::write_all(std::string_view bytes) { return write_fd(fd_, bytes); }

Result<OpenFile, std::error_code> open_regular(const std::string& path, OpenMode mode) {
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
  OpenFile file(fd);
  if (::fstat(fd, &st) != 0) return fail(errno_code());
  if (auto bad = kind_error(st)) return fail(bad);
  // Regular files ignore O_NONBLOCK; clear it all the same for plain semantics.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (mode == OpenMode::write_create_truncate && st.st_size != 0 && ::ftruncate(fd, 0) != 0)
    return fail(errno_code());
  return file;
}

Result<void, std::error_code> replace_file_contents(const std::string& path, std::string_view bytes) {
  namespace fs = std::filesystem;
  fs::path target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    fs::path resolved = fs::canonical(target, ec);
    if (ec) return write_in_place(path, bytes);  // a dangling link: create its target
    target = resolved;
  }
  if (::stat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(errno_code());
    return write_in_place(target.string(), bytes);  // nothing old to keep safe
  }
  if (auto bad = kind_error(st)) return fail(bad);
  if (st.st_nlink > 1) return write_in_place(target.string(), bytes);

  fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::path temp = dir / sibling_name(target);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return write_in_place(target.string(), bytes);
  OpenFile guard(fd);
  auto discard = [&](std::error_code ec) -> Result<void, std::error_code> {
    ::unlink(temp.c_str());
    return fail(ec);
  };
  if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
    ::unlink(temp.c_str());
    return write_in_place(target.string(), bytes);
  }
  if (::fchmod(fd, st.st_mode & 07777) != 0) return discard(errno_code());
  if (auto w = write_fd(fd, bytes); !w) return discard(w.error());
  if (::fsync(fd) != 0) return discard(errno_code());
  if (::rename(temp.c_str(), target.c_str()) != 0) return discard(errno_code());
  return {};
}

Result<void, std::error_code> copy_regular_file(const std::string& src, const std::string& dst) {
  auto in = open_regular(src, OpenMode::read);
  if (!in) return fail(in.error());
  struct stat from {}, to {};
  if (::stat(src.c_str(), &from) != 0) return fail(errno_code());
  if (::stat(dst.c_str(), &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino)
    return fail(errno_code(EINVAL));  // onto itself: truncating it would lose the data
  auto out = open_regular(dst, OpenMode::write_create_truncate);
  if (!out) return fail(out.error());
  std::string buffer(256 * 1024, '\0');
  for (;;) {
    auto n = in->read_some(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (auto w = out->write_all(std::string_view(buffer.data(), *n)); !w) return w;
  }
  std::error_code ec;
  std::filesystem::permissions(dst, static_cast<std::filesystem::perms>(from.st_mode & 07777), ec);
  return {};
}

}  // namespace quarn::platform
