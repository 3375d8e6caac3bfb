/*
 * Parses a UUID text in two steps: the wrapping is recognised by total length and removed, then
 * the remaining 36 or 32 characters are read digit by digit into bytes.
 */
#include "client/uuid_text.h"

#include <cctype>

namespace quarn::client {

namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";

std::string_view strip_wrapping(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return text.substr(1, 36);
  if (text.size() == 45) {
    for (std::size_t i = 0; i < kUrnPrefix.size(); ++i) {
      // The empty view returned here has neither accepted length, so the caller rejects the text.
      if (std::tolower(static_cast<unsigned char>(text[i])) != kUrnPrefix[i]) return {};
    }
    return text.substr(kUrnPrefix.size());
  }
  return text;
}

}  // namespace

std::optional<protocol::UuidBytes> parse_uuid_text(std::string_view text) {
  std::string_view body = strip_wrapping(text);
  const bool hyphenated = body.size() == 36;
  if (!hyphenated && body.size() != 32) return std::nullopt;
  // A hyphenated text is only accepted in its wrapped forms or bare; a bare
  // 32-digit text has no wrapping.
  if (!hyphenated && body.size() != text.size()) return std::nullopt;
  protocol::UuidBytes out{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    // Hyphens are required at these places and do not advance `nibble`, so both forms fill the
    // same 16 bytes.
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (body[i] != '-') return std::nullopt;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(body[i]))) return std::nullopt;
    int c = std::tolower(static_cast<unsigned char>(body[i]));
    int value = c <= '9' ? c - '0' : c - 'a' + 10;
    // The first digit of a pair is the high half: "a1" stores 0xa0, then ORs in 0x01. This relies
    // on `out` starting zeroed.
    out[nibble / 2] |= static_cast<std::uint8_t>(nibble % 2 == 0 ? value << 4 : value);
    ++nibble;
  }
  return out;
}

}  // namespace quarn::client
