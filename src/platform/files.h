#pragma once
// File-system calls that must set modes or refuse links at creation, which the
// standard library cannot express. Callers make the texts.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace quarn::platform {

// Creates `folder` and every missing ancestor, each new one with mode 0700.
// An existing folder is no error.
OsStatus create_private_directories(const std::filesystem::path& folder);

// A file opened for writing that only its owner may read, closed on
// destruction. It is held under an exclusive lock until it is closed, so two
// writers, in this process or another, never write one file at once.
class PrivateFile {
 public:
  // Creates `path` 0600 or truncates it (an existing file is set to 0600
  // too) once no other writer holds it; a symbolic link at `path` is
  // refused. A file renamed away while waiting is not the one at `path` any
  // more: the one there now is opened instead.
  static OsResult<PrivateFile> open_truncated(const std::filesystem::path& path);

  PrivateFile(PrivateFile&&) noexcept = default;
  PrivateFile& operator=(PrivateFile&&) = delete;

  OsStatus write_all(std::string_view bytes);
  // Flushes the contents to the disk.
  OsStatus sync();
  OsStatus close();

 private:
  explicit PrivateFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// The whole contents of a small file, such as one under /proc. A read that
// fails part-way (the process behind a /proc file ended) is a failure, never
// a partial text or an exception.
OsResult<std::string> read_whole_file(const std::filesystem::path& path);

// Renames `from` onto `to`, replacing `to` in one step.
OsStatus rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries to the disk: after a rename into it, so that a
// power loss cannot bring back the old name. A file system that cannot flush
// a folder (EINVAL) is no failure.
OsStatus sync_folder(const std::filesystem::path& folder);

// The folder that holds `path`'s entry ("." for a bare name).
std::filesystem::path folder_of(const std::filesystem::path& path);

// Renames `from` to `to` only when nothing is at `to` (EEXIST otherwise), in
// one step where the file system can do that; elsewhere a file is linked
// and then unlinked, and a folder is moved after a look at `to`.
OsStatus rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quarn::platform
