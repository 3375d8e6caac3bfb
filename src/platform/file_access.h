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

#include "common/result.h"

namespace quarn::platform {

// The error for a path whose kind is not a regular file (and not a folder,
// which gets the system's own "Is a directory").
std::error_code not_regular_file_error();
// The text of an error: the system's message with " (os error N)" for system
// errors, the plain message for others.
std::string error_text(const std::error_code& ec);

enum class OpenMode {
  read,                   // an existing file
  write_existing,         // an existing file, neither created nor truncated
  write_create_truncate,  // created when missing, emptied otherwise
};

class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(OpenFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  Result<std::uint64_t, std::error_code> size() const;
  Result<void, std::error_code> seek(std::uint64_t offset);
  // One read, retried when interrupted; 0 at the end of the data.
  Result<std::size_t, std::error_code> read_some(std::span<char> into);
  // Fills `into` as far as the file allows; fewer bytes only at its end.
  Result<std::size_t, std::error_code> read_full(std::span<char> into);
  Result<void, std::error_code> write_all(std::string_view bytes);

 private:
  int fd_ = -1;
};

Result<OpenFile, std::error_code> open_regular(const std::string& path, OpenMode mode);

// Replaces a file's contents so that a failed write leaves the old contents:
// the bytes go to a sibling temporary file that then takes the file's place
// with its permission bits and owner. A link is followed and stays a link.
// Where no sibling can take its place (no right to create one, an owner that
// cannot be kept, further hard links) the file is written in place.
Result<void, std::error_code> replace_file_contents(const std::string& path, std::string_view bytes);

// Copies a regular file's contents and permission bits onto dst, replacing a
// regular file there. Copying a file onto itself is refused.
Result<void, std::error_code> copy_regular_file(const std::string& src, const std::string& dst);

}  // namespace quarn::platform
