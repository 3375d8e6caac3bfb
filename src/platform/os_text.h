#pragma once
// Texts handed to the operating system: paths, folders, programs, arguments
// and environment entries. A system call reads a text up to its first NUL
// byte, so "dir/victim\0/x" would reach it as "dir/victim" and name another
// file; such a text is refused here, once, and the platform interfaces take
// only texts that passed.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.h"

namespace quarn::platform {

class OsText {
 public:
  OsText() = default;  // the empty text

  // The text whole, or EINVAL ("Invalid argument (os error 22)") when it
  // holds a NUL byte.
  static Result<OsText, std::error_code> from(std::string_view text);
  static Result<OsText, std::error_code> from_path(const std::filesystem::path& path);
  static Result<OsText, std::error_code> from(const char* text) { return from(std::string_view(text)); }
  static Result<std::vector<OsText>, std::error_code> from_each(const std::vector<std::string>& texts);

  const std::string& str() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  std::filesystem::path path() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  explicit OsText(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace quarn::platform
