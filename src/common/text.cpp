/*
 * Turns arbitrary bytes into well-formed UTF-8. Both public functions loop over next_sequence,
 * which measures and judges one character, and then drop that many bytes; since it takes at least
 * one, the loops end.
 */
#include "common/text.h"

namespace quarn {

namespace {

struct Sequence {
  std::size_t length;  // bytes taken: a whole character, or the bad part
  bool valid;
};

// Reads one character at the start of `s`. A bad sequence takes its longest
// well-formed prefix (at least one byte), which becomes one U+FFFD.
Sequence next_sequence(std::string_view s) {
  // Indexes without a check, so `s` must not be empty; both callers test that before each call.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {1, true};
  std::size_t len;
  // Bounds for the second byte only. Some lead bytes narrow them below; later bytes use the full
  // 0x80 to 0xBF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= s.size()) return {i, false};
    unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    // The offending byte is left for the next call: "\xE2\x82" followed by "A" yields a bad
    // sequence of 2, then "A" is read as itself.
    if (byte(i) < min || byte(i) > max) return {i, false};
  }
  return {len, true};
}

bool is_control(std::string_view character) {
  auto b0 = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return b0 < 0x20 || b0 == 0x7F;
  // C1 controls, U+0080 to U+009F, are encoded as C2 80 to C2 9F.
  return character.size() == 2 && b0 == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
}

void append_escaped(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
}

}  // namespace

std::string printable_text(std::string_view bytes, std::size_t max_bytes) {
  std::string out;
  out.reserve(std::min(bytes.size(), max_bytes) + 8);
  std::size_t taken = 0;
  while (!bytes.empty()) {
    Sequence next = next_sequence(bytes);
    // The limit counts input bytes, so escapes may make the output longer. With a limit of 4,
    // "abc" plus a two-byte character gives "abc...", because 3 + 2 exceeds 4.
    if (taken + next.length > max_bytes) {
      out += "...";
      break;
    }
    std::string_view character = bytes.substr(0, next.length);
    if (!next.valid) out += "\xEF\xBF\xBD";
    else if (is_control(character)) append_escaped(out, character);
    else out.append(character);
    taken += next.length;
    bytes.remove_prefix(next.length);
  }
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    Sequence next = next_sequence(bytes);
    if (next.valid) out.append(bytes.substr(0, next.length));
    else out += "\xEF\xBF\xBD";
    bytes.remove_prefix(next.length);
  }
  return out;
}

}  // namespace quarn
