/*
 * Creates version 7 UUIDs, writes them as text and reads them back. parse_uuid picks the form by
 * length alone and strips any wrapping, then parse_digits checks each character and fills the
 * bytes.
 */
#include "common/uuid.h"

#include <chrono>
#include <random>

#include "base/hex_digit.h"

namespace quarn {

namespace {

// Only `a` is folded, so `b` must already be lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// 32 digits, with hyphens exactly at 8-4-4-4-12 when `hyphens` is set.
std::optional<UuidBytes> parse_digits(std::string_view text, bool hyphens) {
  // Starts at zero because digits are OR-ed in, high half first: "a7" makes 0xA0, then 0xA7.
  // Callers pass 32 characters, or 36 with four hyphens, which keeps the index within the 16
  // bytes.
  UuidBytes out{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-') return std::nullopt;
      continue;
    }
    int v = hex_digit_value(c);
    if (v < 0) return std::nullopt;
    out[digit / 2] = static_cast<std::uint8_t>(out[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
    ++digit;
  }
  if (digit != 32) return std::nullopt;
  return out;
}

}  // namespace

UuidBytes new_uuid_v7_bytes() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before 1970 gives a stamp of zero rather than a huge wrapped number.
  std::uint64_t stamp = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  UuidBytes out{};
  // The low 48 bits go in with the highest byte first, so comparing bytes or text orders UUIDs by
  // millisecond; within one millisecond the order is random.
  for (int i = 0; i < 6; ++i) out[i] = static_cast<std::uint8_t>(stamp >> (8 * (5 - i)));
  // random_device draws from the kernel's generator on Linux.
  std::random_device random;
  for (int i = 6; i < 16; i += 2) {
    std::uint32_t bits = random();
    out[i] = static_cast<std::uint8_t>(bits);
    out[i + 1] = static_cast<std::uint8_t>(bits >> 8);
  }
  // These two lines must follow the random fill, which would overwrite the marks. They leave 74 of
  // the 80 bits random.
  out[6] = static_cast<std::uint8_t>((out[6] & 0x0F) | 0x70);  // version 7
  out[8] = static_cast<std::uint8_t>((out[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return out;
}

std::string uuid_text(const UuidBytes& uuid) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // A hyphen before these bytes lands at text positions 8, 13, 18 and 23, where parse_digits
    // expects it.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += digits[uuid[i] >> 4];
    text += digits[uuid[i] & 0x0F];
  }
  return text;
}

std::optional<UuidBytes> parse_uuid(std::string_view text) {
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

std::string new_uuid_v7() { return uuid_text(new_uuid_v7_bytes()); }

}  // namespace quarn
