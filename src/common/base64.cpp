/*
 * Encodes and decodes both base64 flavours with one pair of routines, driven by a record holding
 * the alphabet, its reverse table and the padding rule. Decoding runs in two stages: complete
 * groups before the last go through a plain loop that accepts no padding, and the final group is
 * checked separately for padding, length and leftover bits. The order of the checks decides which
 * error a text with several faults gets.
 */
#include "common/base64.h"

#include <array>

namespace quarn {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Valid entries are 0 to 63, so this value cannot be mistaken for one. '=' is in neither alphabet
// and therefore maps to it too.
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

using Table = std::array<std::uint8_t, 256>;

constexpr Table make_table(const char* alphabet) {
  Table t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}
constexpr Table kStandardTable = make_table(kStandard);
constexpr Table kUrlSafeTable = make_table(kUrlSafe);

// The two flavours differ in two characters and in whether '=' pads.
struct Flavour {
  const char* alphabet;
  const Table& table;
  bool padded;
};
constexpr Flavour kStandardFlavour{kStandard, kStandardTable, true};
constexpr Flavour kUrlSafeFlavour{kUrlSafe, kUrlSafeTable, false};

// The byte is printed as a decimal number, so '=' appears as 61.
Unexpected<std::string> invalid_symbol(std::size_t offset, unsigned char byte) {
  return fail("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

void encode_append(std::string& out, std::string_view bytes, const Flavour& flavour) {
  const char* kAlphabet = flavour.alphabet;
  std::size_t start = out.size();
  // Reserves four characters per started group of three bytes, so 4 bytes take 8. The unpadded
  // flavour is shortened at the end.
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* o = out.data() + start;
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
    *o++ = kAlphabet[(n >> 18) & 63];
    *o++ = kAlphabet[(n >> 12) & 63];
    *o++ = kAlphabet[(n >> 6) & 63];
    *o++ = kAlphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing low bytes stay zero, so the final symbol's spare bits are zero, as the decoder
    // demands. The single byte "A" gives 16 and 16, hence "QQ==".
    std::uint32_t n = std::uint32_t(in[i]) << 16;
    if (rest == 2) n |= std::uint32_t(in[i + 1]) << 8;
    *o++ = kAlphabet[(n >> 18) & 63];
    *o++ = kAlphabet[(n >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(n >> 6) & 63] : kPad;
    *o++ = kPad;
    // Drops the padding just written: two characters after one leftover byte, one after two.
    if (!flavour.padded) out.resize(out.size() - (3 - rest));
  }
}

Result<std::string> decode(std::string_view text, const Flavour& flavour) {
  const Table& kTable = flavour.table;
  const std::size_t rem = text.size() % 4;
  // A single stray byte at the end (a newline, say) is named as such before
  // anything else is looked at.
  if (rem == 1) {
    unsigned char last = static_cast<unsigned char>(text.back());
    // "QUJD" followed by a newline fails here with symbol 10 at offset 4. A valid stray symbol
    // passes and is refused later by the length check.
    if (!(flavour.padded && last == kPad) && kTable[last] == kInvalid) return invalid_symbol(text.size() - 1, last);
  }
  // Every complete group but the last can hold no padding; the last one (or
  // the incomplete rest) is decoded on its own with the padding rules.
  const std::size_t body = rem == 0 ? (text.size() >= 4 ? text.size() - 4 : 0) : text.size() - rem;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      unsigned char b = static_cast<unsigned char>(text[i + k]);
      if (kTable[b] == kInvalid) return invalid_symbol(i + k, b);
      n = (n << 6) | kTable[b];
    }
    out += static_cast<char>(n >> 16);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n);
  }

  std::uint8_t morsels[4] = {};
  std::size_t count = 0, padding = 0, first_pad = 0;
  unsigned char last_symbol = 0;
  for (std::size_t k = 0; body + k < text.size(); ++k) {
    unsigned char b = static_cast<unsigned char>(text[body + k]);
    if (flavour.padded && b == kPad) {
      // One byte needs two symbols, so padding cannot start before the third place of the group.
      if (k < 2) return invalid_symbol(body + k, b);
      if (padding == 0) first_pad = k;
      ++padding;
      continue;
    }
    // A symbol after padding is blamed on the first '=': "QQ=A" reports offset 2, not 3.
    if (padding > 0) return invalid_symbol(body + first_pad, kPad);
    if (kTable[b] == kInvalid) return invalid_symbol(body + k, b);
    last_symbol = b;
    morsels[count++] = kTable[b];
  }
  // Reached with a single leftover symbol, whose 6 bits cannot make a byte. An empty text is let
  // through and decodes to nothing.
  if (!text.empty() && count < 2) return fail("Invalid input length: " + std::to_string(body + count));
  // The padded flavour insists on a full group, so "QQ" and "QQ=" both fail here.
  if (flavour.padded && (padding + count) % 4 != 0) return fail(std::string("Invalid padding"));
  // Left-aligns the symbols in 32 bits, so the first output byte is always the top one, however
  // many symbols there are.
  std::uint32_t n = (std::uint32_t(morsels[0]) << 26) | (std::uint32_t(morsels[1]) << 20) |
                    (std::uint32_t(morsels[2]) << 14) | (std::uint32_t(morsels[3]) << 8);
  const std::size_t produce = count * 6 / 8;
  // Bits beyond the bytes the group produces must be zero in a canonical text.
  const std::uint32_t unused = ~std::uint32_t{0} >> (produce * 8);
  if ((n & unused) != 0) {
    return fail("Invalid last symbol " + std::to_string(last_symbol) + ", offset " + std::to_string(body + count - 1) + ".");
  }
  for (std::size_t k = 0; k < produce; ++k) out += static_cast<char>(n >> (24 - 8 * k));
  return out;
}

}  // namespace

void base64_encode_append(std::string& out, std::string_view bytes) {
  encode_append(out, bytes, kStandardFlavour);
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_encode_append(out, bytes);
  return out;
}

Result<std::string> base64_decode(std::string_view text) { return decode(text, kStandardFlavour); }

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  encode_append(out, bytes, kUrlSafeFlavour);
  return out;
}

Result<std::string> base64url_decode(std::string_view text) { return decode(text, kUrlSafeFlavour); }

}  // namespace quarn
