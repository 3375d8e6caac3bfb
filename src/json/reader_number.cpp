// Number syntax. Integers stay exact in 64 bits where they fit; everything
// else becomes a double, whose value comes from a correctly rounded
// conversion of the consumed text.

#include <charconv>
#include <cstdint>
#include <limits>

#include "json/reader.h"

namespace quarn::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when significand * 10 + digit no longer fits.
bool would_overflow(std::uint64_t significand, unsigned digit) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The digit is subtracted before dividing so the test itself cannot overflow:
  // 1844674407370955161 may still take a 5, giving the maximum, but not a 6.
  return significand > (kMax - digit) / 10;
}

int decimal_digits(std::uint64_t v) {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

}  // namespace

// Callers must have checked that index_ is at a minus or a digit, as the first byte is read
// without a bounds check. Plain integers are finished here; an overflowing integer part, a
// fraction or an exponent hands over to parse_float_tail with the digits gathered so far.
Status Reader::parse_number(Number& out) {
  // Taken before the sign because finish_float converts the whole text again.
  const std::size_t start = index_;
  const std::size_t size = input_.size();
  bool positive = true;
  if (input_[index_] == '-') {
    ++index_;
    positive = false;
  }
  if (index_ >= size) return error_here("EOF while parsing a value");
  const char first = input_[index_++];
  std::uint64_t significand = 0;
  if (first == '0') {
    // Only one leading zero.
    if (index_ < size && is_digit(input_[index_])) return error_next("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<unsigned>(first - '0');
    while (index_ < size && is_digit(input_[index_])) {
      const unsigned digit = static_cast<unsigned>(input_[index_] - '0');
      // The digit that does not fit stays unread so that parse_float_tail counts it:
      // 18446744073709551616 arrives there with significand 1844674407370955161 and ends with
      // exponent 1.
      if (would_overflow(significand, digit)) {
        out.kind = Number::Kind::floating;
        return parse_float_tail(start, positive, significand, 0, out.f);
      }
      ++index_;
      significand = significand * 10 + digit;
    }
  } else {
    return error_here("invalid number");
  }
  if (index_ < size && (input_[index_] == '.' || input_[index_] == 'e' || input_[index_] == 'E')) {
    out.kind = Number::Kind::floating;
    return parse_float_tail(start, positive, significand, 0, out.f);
  }
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;  // of std::int64_t's minimum
  if (positive) {
    out.kind = Number::Kind::unsigned_integer;
    out.u = significand;
  } else if (significand == 0 || significand > kMinMagnitude) {
    // "-0" and negatives beyond 64 bits are doubles.
    out.kind = Number::Kind::floating;
    // Negating after the conversion keeps the sign of zero, which an integer cannot hold.
    out.f = -static_cast<double>(significand);
  } else {
    out.kind = Number::Kind::negative_integer;
    // 2^63 has no positive std::int64_t counterpart to negate, so the minimum is assigned
    // directly.
    out.i = significand == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(significand);
  }
  return {};
}

// Continues after the integer digits that fit in `significand`: further
// integer digits, a fraction, an exponent. `exponent` counts the integer
// digits that no longer fit.
Status Reader::parse_float_tail(std::size_t start, bool positive, std::uint64_t significand, std::int64_t exponent,
                                double& out) {
  const std::size_t size = input_.size();
  while (index_ < size && is_digit(input_[index_])) {
    ++index_;
    ++exponent;
  }
  if (index_ < size && input_[index_] == '.') {
    ++index_;
    bool any_digit = false;
    bool overflowed = false;
    while (index_ < size && is_digit(input_[index_])) {
      const unsigned digit = static_cast<unsigned>(input_[index_] - '0');
      // Once a digit is dropped the later ones must be too, or they would land in the wrong
      // decimal place. Kept digits lower the exponent: "12.34" gives 1234 and -2. The pair serves
      // as a size estimate, so dropped digits do not affect the result's precision.
      if (!overflowed && would_overflow(significand, digit)) overflowed = true;
      if (!overflowed) {
        significand = significand * 10 + digit;
        --exponent;
      }
      ++index_;
      any_digit = true;
    }
    if (!any_digit) {
      if (index_ < size) return error_next("invalid number");
      return error_next("EOF while parsing a value");
    }
  }
  if (index_ < size && (input_[index_] == 'e' || input_[index_] == 'E'))
    return parse_exponent(start, positive, significand, exponent, out);
  return finish_float(start, positive, significand, exponent, out);
}

Status Reader::parse_exponent(std::size_t start, bool positive, std::uint64_t significand, std::int64_t exponent,
                              double& out) {
  const std::size_t size = input_.size();
  ++index_;  // 'e' or 'E'
  bool positive_exp = true;
  if (index_ < size && (input_[index_] == '+' || input_[index_] == '-')) {
    positive_exp = input_[index_] == '+';
    ++index_;
  }
  if (index_ >= size) return error_here("EOF while parsing a value");
  const char first = input_[index_++];
  if (!is_digit(first)) return error_here("invalid number");
  std::int64_t exp = first - '0';
  constexpr std::int64_t kExpMax = std::numeric_limits<std::int32_t>::max();
  while (index_ < size && is_digit(input_[index_])) {
    const int digit = input_[index_] - '0';
    ++index_;
    // Bounding exp at 2147483647 keeps the sums within 64 bits however many digits follow. A zero
    // significand or a negative exponent gives zero with the number's sign, after the remaining
    // digits are skipped so that the next read starts past them.
    if (exp * 10 + digit > kExpMax) {
      // An exponent this large is infinity or zero.
      if (significand != 0 && positive_exp) return error_here("number out of range");
      while (index_ < size && is_digit(input_[index_])) ++index_;
      out = positive ? 0.0 : -0.0;
      return {};
    }
    exp = exp * 10 + digit;
  }
  // 12.5e3 arrives with 125 and -1 and leaves with exponent 2.
  exponent += positive_exp ? exp : -exp;
  return finish_float(start, positive, significand, exponent, out);
}

Status Reader::finish_float(std::size_t start, bool positive, std::uint64_t significand, std::int64_t exponent,
                            double& out) {
  const char* begin = input_.data() + start;
  const char* end = input_.data() + index_;
  const auto res = std::from_chars(begin, end, out, std::chars_format::general);
  if (res.ec == std::errc() && res.ptr == end) return {};
  // std::from_chars reports too large and too small alike and leaves out unchanged, so digit count
  // plus exponent decides: 1e400 gives 1 + 400 and fails, 1e-400 gives 1 - 400 and becomes a
  // signed zero.
  if (res.ec == std::errc::result_out_of_range) {
    // The value lies near significand * 10^exponent: far above or far below 1.
    if (significand != 0 && decimal_digits(significand) + exponent > 0) return error_here("number out of range");
    out = positive ? 0.0 : -0.0;
    return {};
  }
  return error_here("invalid number");
}

}  // namespace quarn::json
