/*
 * Turns the host text of a URL into its normal written form. Text in brackets goes to the IPv6
 * parser, and an opaque host is only checked and percent-encoded. Other text is percent-decoded,
 * mapped to ASCII and checked for forbidden characters, in that order, because decoding and
 * mapping can each produce characters that matter to the next step. If the last label of the
 * result looks like a number, the whole must be an IPv4 address; otherwise it stays a domain. The
 * functions share no state.
 */
#include "remote/address/url_host.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/hex_digit.h"
#include "remote/address/url_percent.h"

namespace quarn::remote {
namespace {

// The length is given because the first character is a zero byte, which would otherwise end the
// string at once.
constexpr std::string_view kForbiddenHost = std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17);

bool forbidden_in_host(unsigned char c) { return kForbiddenHost.find(static_cast<char>(c)) != std::string_view::npos; }
// A '%' still present after decoding is refused, so "%2541", decoded once to "%41", is not a valid
// domain.
bool forbidden_in_domain(unsigned char c) { return forbidden_in_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape cut short or with a wrong digit stays as it is; the '%' it keeps then fails the
    // domain check.
    if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 && hex_digit_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit_value(text[i + 1]) << 4 | hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Lower-cases and maps the domain by UTS 46 without the STD3 and hyphen
// rules, as URL hosts are.
Result<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status),
      uidna_close);
  if (U_FAILURE(status)) return fail("international host names are not available");
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  // If the result does not fit, ICU reports an overflow through the status, which is a failure
  // below and not a cut name.
  std::string ascii(domain.size() * 4 + 64, '\0');
  int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                          ascii.data(), static_cast<int32_t>(ascii.size()), &info, &status);
  // Faults in the name are reported in info.errors while the status stays good, so both are
  // tested. Empty or overlong labels and misplaced hyphens are let through.
  constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                               UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                               UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return fail("invalid international domain name");
  ascii.resize(static_cast<std::size_t>(length));
  if (ascii.empty()) return fail("empty host");
  return ascii;
}

// One part of an IPv4 address: decimal, 0x hexadecimal or 0 octal. Values
// beyond 32 bits are kept as "too large".
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  // "0x7f" and "0177" both give 127. A lone "0" stays decimal, and "0x" with no digits after it
  // counts as 0.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = hex_digit_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // The cap keeps long digit strings from wrapping round to a small value. 2^40 is above the
    // largest limit parse_ipv4 tests, 2^32, so a capped value is still refused.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = text.find('.');
    // With no dot left, the count is npos and the rest is taken whole. There is at least one part,
    // even for empty text, so callers may use back().
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// A single trailing dot is ignored, so "1.2.3.4." counts as a number.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits alone are enough, even if they are not valid octal: "a.08" goes to parse_ipv4 and fails
  // there instead of passing as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view text) {
  auto parts = split_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  // The last number fills all the bytes the earlier ones leave. "127.1" has two numbers, so the
  // last may be up to 2^24 - 1, and the address is 127.0.0.1.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return fail("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// Fills eight 16-bit pieces from the left, moves those after a "::" to the right end, then writes
// the shortest form. `compress` is the index just after the one zero piece that "::" is sure to
// stand for.
Result<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> pieces{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
  const auto invalid = fail("invalid IPv6 address");
  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return invalid;
    if (at(p) == ':') {
      // A second "::" would leave the split of the zeros between the two unknown.
      if (compress) return invalid;
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0, length = 0;
    while (length < 4 && at(p) != -1 && hex_digit_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + hex_digit_value(static_cast<char>(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return invalid;
      // The digits were read as hexadecimal, so the pointer goes back to read them again as
      // decimal.
      p -= length;
      // The dotted part fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return invalid;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return invalid;
          }
        }
        if (at(p) < '0' || at(p) > '9') return invalid;
        while (at(p) >= '0' && at(p) <= '9') {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return invalid;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return invalid;
          ++p;
        }
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return invalid;
    } else if (at(p) != -1) {
      return invalid;
    }
    pieces[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // "1::2" has filled pieces 0 and 2, with compress 2 and piece 3. One swap moves the 2 to piece
    // 7 and leaves zeros between.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return invalid;
  }
  // The first longest run of two or more zero pieces is written "::".
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // Starting from length 1 leaves a lone zero written out, and the strict comparison keeps the
    // first of equal runs.
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before has already written one colon, so only a run at the very start needs
      // both.
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::string digits;
    for (int v = pieces[i]; v > 0 || digits.empty(); v /= 16) digits.insert(digits.begin(), kHex[v % 16]);
    out += digits;
    if (i != 7) out += ':';
  }
  return out + "]";
}

}  // namespace

Result<std::string> parse_host(std::string_view text, bool opaque) {
  if (!text.empty() && text.front() == '[') {
    if (text.back() != ']' || text.size() < 2) return fail("invalid IPv6 address");
    return parse_ipv6(text.substr(1, text.size() - 2));
  }
  if (opaque) {
    for (char c : text)
      if (forbidden_in_host(static_cast<unsigned char>(c))) return fail("invalid domain character");
    return encoded(text, EncodeSet::c0_control);
  }
  // An empty host fails in the mapping, whereas the opaque branch above answers empty text with
  // empty text.
  auto ascii = domain_to_ascii(percent_decoded(text));
  if (!ascii) return ascii;
  for (char c : *ascii)
    if (forbidden_in_domain(static_cast<unsigned char>(c))) return fail("invalid domain character");
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace quarn::remote
