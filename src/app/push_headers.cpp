/*
 * Reads the headers of a pushed chunk: text is percent-decoded first and, except for the path,
 * then checked as UTF-8. Offsets are parsed strictly, so one stray character refuses the whole
 * text.
 */
#include "app/push_headers.h"

#include <charconv>

#include "base/hex_digit.h"
#include "json/utf8.h"

namespace quarn::app {

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" becomes "A", while a final "%4" is copied
    // unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_digit_value(text[i + 1]);
      int low = hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

Result<std::string> push_file_header(const CommandCall& call, std::string_view name) {
  const std::string* raw = call.header(name);
  if (!raw) return fail("missing " + std::string(name) + " header");
  std::string decoded = percent_decode(*raw);
  // Checked after decoding, because "%FF" is plain ASCII until it becomes a byte.
  if (!json::is_valid_utf8(decoded)) return fail(std::string(name) + " header is not valid UTF-8");
  return decoded;
}

Result<std::string> push_file_path(const CommandCall& call) {
  const std::string* raw = call.header("path");
  if (!raw) return fail("missing path header");
  return percent_decode(*raw);
}

std::optional<std::uint64_t> parse_offset(std::string_view text) {
  // from_chars takes no plus sign, so one is removed here; "++5" then fails the digit check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // 18446744073709551616, which is 2^64, ends here as out of range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace quarn::app
