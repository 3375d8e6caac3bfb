/*
 * Checks and produces UTF-8. One forward scan finds where the well-formed part of a text ends, and
 * the yes-or-no check asks whether that is the end of the text, so both keep the same rules. The
 * encoder is separate and does not check its code point.
 */
#include "json/utf8.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace quarn::json {

bool is_valid_utf8(std::string_view text) noexcept { return utf8_valid_prefix(text) == text.size(); }

std::size_t utf8_valid_prefix(std::string_view text) noexcept {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* p = begin;
  const auto* end = p + text.size();
  while (p != end) {
    // Eight ASCII bytes at a time: the common case for protocol texts.
    if (end - p >= 8) {
      // Copied out because `p` may be unaligned. The mask tests the top bit of all eight bytes, so
      // byte order does not matter.
      std::uint64_t chunk;
      std::memcpy(&chunk, p, 8);
      if ((chunk & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 are left out: they could only begin overlong forms.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // E0 80..9F would encode a value below U+0800, which has a shorter form.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // U+D800..U+DFFF are not characters
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      // F4 8F BF BF is U+10FFFF, the last code point.
      if (c == 0xF4) hi = 0x8F;
    } else {
      return static_cast<std::size_t>(p - begin);
    }
    // Must come before the reads of `p[1]` and beyond.
    if (static_cast<std::size_t>(end - p) < len) return static_cast<std::size_t>(p - begin);
    if (p[1] < lo || p[1] > hi) return static_cast<std::size_t>(p - begin);
    for (std::size_t i = 2; i < len; ++i)
      if ((p[i] & 0xC0) != 0x80) return static_cast<std::size_t>(p - begin);
    p += len;
  }
  return text.size();
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 becomes C3 A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace quarn::json
