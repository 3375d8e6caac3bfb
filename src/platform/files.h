#pragma once
// File-system calls that must set modes or refuse links at creation, which the
// standard library cannot express. Errors are errno values; callers make texts.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace quarn::platform {

using OsStatus = Result<void, int>;

// Creates `folder` and every missing ancestor, each new one with mode 0700.
// An existing folder is no error.
OsStatus create_private_directories(const std::filesystem::path& folder);

// A file opened for writing that only its owner may read, closed on
// destruction.
class PrivateFile {
 public:
  // Creates `path` 0600 or truncates it (an existing file is set to 0600
  // too); a symbolic link at `path` is refused.
  static Result<PrivateFile, int> open_truncated(const std::filesystem::path& path);

  PrivateFile(PrivateFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  PrivateFile& operator=(PrivateFile&&) = delete;
  PrivateFile(const PrivateFile&) = delete;
  ~PrivateFile();

  OsStatus write_all(std::string_view bytes);
  // Flushes the contents to the disk.
  OsStatus sync();
  OsStatus close();

 private:
  explicit PrivateFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Renames `from` onto `to`, replacing `to` in one step.
OsStatus rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quarn::platform
