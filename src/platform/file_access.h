#pragma once
// Reading and writing file contents for the daemon's file service. Only
// regular files are opened: a device or a FIFO is refused before it could
// block the caller or have side effects.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/os_error.h"
#include "platform/os_text.h"
#include "platform/unique_fd.h"

namespace quarn::platform {

// The error for a path whose kind is not a regular file (and not a folder,
// which gets the system's own "Is a directory").
OsError not_regular_file_error();
// The text of an error: the system's message with " (os error N)" for system
// errors, the plain message for others.
inline std::string error_text(const OsError& ec) { return os_error_text(ec); }

enum class OpenMode {
  read,                   // an existing file
  write_existing,         // an existing file, neither created nor truncated
  write_create_truncate,  // created when missing, emptied otherwise
};

class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(UniqueFd fd) : fd_(std::move(fd)) {}

  OsResult<std::uint64_t> size() const;
  OsStatus seek(std::uint64_t offset);
  // One read, retried when interrupted; 0 at the end of the data.
  OsResult<std::size_t> read_some(std::span<char> into);
  // Fills `into` as far as the file allows; fewer bytes only at its end.
  OsResult<std::size_t> read_full(std::span<char> into);
  OsStatus write_all(std::string_view bytes);

 private:
  UniqueFd fd_;
};

OsResult<OpenFile> open_regular(const OsText& path, OpenMode mode);

// Replaces a file's contents so that a failed write or a crash leaves the old
// contents: the bytes go to a sibling temporary file, flushed to the disk,
// that then takes the file's place with its permission bits and owner, and
// the folder is flushed after the rename. A new file is made the same way.
// A link is followed and stays a link. Where no sibling can take its place
// (no right to create one, an owner that cannot be kept, further hard links
// that must see the new contents) the file is written in place.
OsStatus replace_file_contents(const OsText& path, std::string_view bytes);

// Copies a regular file's contents and permission bits onto dst, replacing a
// regular file there the way replace_file_contents does, so that a copy that
// fails (a full disk) leaves the old file. Copying a file onto itself is
// refused.
OsStatus copy_regular_file(const OsText& src, const OsText& dst);

}  // namespace quarn::platform
