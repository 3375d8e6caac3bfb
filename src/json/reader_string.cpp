// String syntax: escapes, surrogate pairs, UTF-8 validation.

#include <cstdint>
#include <cstring>

#include "base/hex_digit.h"
#include "json/reader.h"
#include "json/utf8.h"

namespace quarn::json {
namespace {

constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";

// Bytes of an 8-byte word that are zero get their top bit set (a byte above
// a true zero may be flagged too, which only sends the caller to the slow path).
std::uint64_t zero_bytes(std::uint64_t x) { return (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull; }

}  // namespace

// Moves to the next quote, backslash or control character, or to the end.
void Reader::skip_to_special() noexcept {
  const char* data = input_.data();
  const std::size_t size = input_.size();
  while (index_ + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, data + index_, 8);
    const std::uint64_t control = (word - 0x2020202020202020ull) & ~word & 0x8080808080808080ull;
    if (control | zero_bytes(word ^ 0x2222222222222222ull) | zero_bytes(word ^ 0x5C5C5C5C5C5C5C5Cull)) break;
    index_ += 8;
  }
  while (index_ < size) {
    const auto c = static_cast<unsigned char>(data[index_]);
    if (c == '"' || c == '\\' || c < 0x20) return;
    ++index_;
  }
}

Status Reader::parse_str(std::string_view& out) {
  scratch_.clear();
  bool copied = false;
  // Only the text as written must be UTF-8; escapes may stand for raw bytes.
  bool valid = true;
  std::size_t start = index_;
  for (;;) {
    skip_to_special();
    if (index_ == input_.size()) return error_here("EOF while parsing a string");
    const char c = input_[index_];
    const std::string_view written = input_.substr(start, index_ - start);
    if (c == '"') {
      valid = valid && is_valid_utf8(written);
      if (copied) {
        scratch_.append(written);
        out = scratch_;
      } else {
        out = written;
      }
      ++index_;
      if (!valid) return error_here("invalid unicode code point");
      return {};
    }
    if (c == '\\') {
      valid = valid && is_valid_utf8(written);
      scratch_.append(written);
      copied = true;
      ++index_;
      QUARN_TRY(parse_escape());
      start = index_;
      continue;
    }
    ++index_;
    return error_here(kControlCharacter);
  }
}

Status Reader::parse_escape() {
  if (index_ >= input_.size()) return error_here("EOF while parsing a string");
  switch (input_[index_++]) {
    case '"': scratch_.push_back('"'); return {};
    case '\\': scratch_.push_back('\\'); return {};
    case '/': scratch_.push_back('/'); return {};
    case 'b': scratch_.push_back('\b'); return {};
    case 'f': scratch_.push_back('\f'); return {};
    case 'n': scratch_.push_back('\n'); return {};
    case 'r': scratch_.push_back('\r'); return {};
    case 't': scratch_.push_back('\t'); return {};
    case 'u': return parse_unicode_escape();
    default: return error_here("invalid escape");
  }
}

Status Reader::decode_hex_escape(std::uint16_t& out) {
  if (input_.size() - index_ < 4) {
    index_ = input_.size();
    return error_here("EOF while parsing a string");
  }
  int value = 0;
  bool valid = true;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_digit_value(input_[index_ + static_cast<std::size_t>(i)]);
    valid = valid && h >= 0;
    value = (value << 4) | (h & 0xF);
  }
  index_ += 4;
  if (!valid) return error_here("invalid escape");
  out = static_cast<std::uint16_t>(value);
  return {};
}

// Characters beyond U+FFFF come as a pair of escapes for the two UTF-16
// surrogates; a surrogate that is not part of such a pair is refused, but
// for U+DC80 to U+DCFF alone, which stand for the bytes 0x80 to 0xFF that
// are no part of well-formed UTF-8 (the writer's form of such bytes).
Status Reader::parse_unicode_escape() {
  std::uint16_t lead;
  QUARN_TRY(decode_hex_escape(lead));
  if (lead >= 0xDC80 && lead <= 0xDCFF) {
    scratch_.push_back(static_cast<char>(lead & 0xFF));
    return {};
  }
  if (lead >= 0xDC00 && lead <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
  if (lead < 0xD800 || lead > 0xDBFF) {
    append_utf8(scratch_, lead);
    return {};
  }
  for (char expected : {'\\', 'u'}) {
    if (index_ >= input_.size()) return error_here("EOF while parsing a string");
    if (input_[index_++] != expected) return error_here("unexpected end of hex escape");
  }
  std::uint16_t trail;
  QUARN_TRY(decode_hex_escape(trail));
  if (trail < 0xDC00 || trail > 0xDFFF) return error_here("lone leading surrogate in hex escape");
  append_utf8(scratch_, 0x10000 + ((static_cast<char32_t>(lead - 0xD800) << 10) | (trail - 0xDC00)));
  return {};
}

// Skipped strings are checked for syntax only; their text is never used.
Status Reader::ignore_str() {
  for (;;) {
    skip_to_special();
    if (index_ == input_.size()) return error_here("EOF while parsing a string");
    const char c = input_[index_];
    if (c == '"') {
      ++index_;
      return {};
    }
    if (c != '\\') return error_here(kControlCharacter);
    ++index_;
    QUARN_TRY(ignore_escape());
  }
}

Status Reader::ignore_escape() {
  if (index_ >= input_.size()) return error_here("EOF while parsing a string");
  switch (input_[index_++]) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
      return {};
    case 'u': {
      std::uint16_t unused;
      return decode_hex_escape(unused);
    }
    default:
      return error_here("invalid escape");
  }
}

}  // namespace quarn::json
