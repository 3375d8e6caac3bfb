/*
 * Turns a UUID's text into its 16 bytes, in text order. The length alone picks the form: 32 bare
 * digits, 36 with hyphens, 38 in braces or 45 with the urn prefix; parse_digits then checks each
 * character.
 */
#include "daemon/uuid_parse.h"

namespace quarn::daemon {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only `a` is lowered, so `b` must be lower case already.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// 32 digits, with hyphens exactly at 8-4-4-4-12 when `hyphens` is set.
std::optional<protocol::UuidBytes> parse_digits(std::string_view text, bool hyphens) {
  // Callers must pass 32 characters, or 36 with hyphens: the digit count is tested only after the
  // loop has written.
  protocol::UuidBytes out{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-') return std::nullopt;
      continue;
    }
    int v = hex_value(c);
    if (v < 0) return std::nullopt;
    // The first digit of a pair is the high half: "a7" gives 0xA0, then 0xA7.
    out[digit / 2] = static_cast<std::uint8_t>(out[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
    ++digit;
  }
  if (digit != 32) return std::nullopt;
  return out;
}

}  // namespace

std::optional<protocol::UuidBytes> parse_uuid(std::string_view text) {
  switch (text.size()) {
    case 32:
      return parse_digits(text, false);
    case 36:
      return parse_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_digits(text.substr(1, 36), true);
    case 45:
      if (!equals_ignoring_case(text.substr(0, 9), "urn:uuid:")) return std::nullopt;
      return parse_digits(text.substr(9), true);
    default:
      return std::nullopt;
  }
}

}  // namespace quarn::daemon
