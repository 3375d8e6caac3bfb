/*
 * Reads a whole file in blocks, giving an empty optional for a missing path, and builds failure
 * texts that start with the path.
 */
#include "config/text_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "common/text.h"
#include "json/utf8.h"
#include "platform/os_error.h"

namespace quarn::config {

Result<std::optional<std::string>> read_text_if_exists(const std::filesystem::path& path) {
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rbe"), std::fclose);
  if (!file) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>();
    return fail(platform::os_error_text(err));
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    text.append(buffer, got);
    // A short read means end of file or an error, and ferror tells them apart. A 70000-byte file
    // arrives as 65536 and then 4464 bytes.
    if (got < sizeof buffer) {
      if (std::ferror(file.get())) return fail(platform::os_error_text(errno));
      break;
    }
  }
  // Checked on the joined text, since one character may straddle two blocks.
  if (!json::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(text));
}

std::string failure_in_file(const std::filesystem::path& path, std::string_view text) {
  return lossy_utf8(path.native()) + ": " + std::string(text);
}

}  // namespace quarn::config
