/*
 * Turns numbers into JSON text. Both float entry points share one template, which takes the
 * shortest digits from std::to_chars and then places the decimal point or exponent itself. The
 * append functions format into a stack buffer and copy the result to the string, keeping no state.
 */
#include "json/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace quarn::json {
namespace {

// Lays out the shortest round-trip digits of a value. `mid_limit` is the
// largest decimal exponent still written without an exponent (16 for doubles,
// 13 for floats); `small_limit` the smallest (-5 and -6).
template <class F>
std::size_t format_float(F value, char* out, int mid_limit, int small_limit) {
  char* p = out;
  // The sign bit is tested instead of value < 0 so that negative zero comes out as "-0.0".
  if (std::signbit(value)) {
    *p++ = '-';
    value = -value;
  }
  if (value == 0) {
    std::memcpy(p, "0.0", 3);
    return static_cast<std::size_t>(p - out) + 3;
  }
  // Scientific form gives the shortest digits as "d.ddde±x".
  char sci[kMaxFloatText];
  auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* end = res.ptr;
  char digits[24];
  int n = 0;
  const char* q = sci;
  for (; q != end && *q != 'e'; ++q)
    if (*q != '.') digits[n++] = *q;
  int exp10 = 0;
  // std::from_chars rejects a leading plus, so the one in "1e+16" is stepped over; a minus is
  // accepted.
  std::from_chars(q + 1 + (q[1] == '+'), end, exp10);
  // The value is 0.d1d2..dn * 10^kk.
  const int kk = exp10 + 1;
  // k counts the zeros owed after the digits: 1500 has digits "15" and kk 4, so k is 2 and the
  // text is "1500.0". A negative k means that digits remain after the point.
  const int k = kk - n;
  if (0 <= k && kk <= mid_limit) {
    std::memcpy(p, digits, static_cast<std::size_t>(n));
    p += n;
    std::memset(p, '0', static_cast<std::size_t>(k));
    p += k;
    std::memcpy(p, ".0", 2);
    p += 2;
  } else if (0 < kk && kk <= mid_limit) {
    std::memcpy(p, digits, static_cast<std::size_t>(kk));
    p += kk;
    *p++ = '.';
    std::memcpy(p, digits + kk, static_cast<std::size_t>(n - kk));
    p += n - kk;
  } else if (small_limit < kk && kk <= 0) {
    *p++ = '0';
    *p++ = '.';
    std::memset(p, '0', static_cast<std::size_t>(-kk));
    p += -kk;
    std::memcpy(p, digits, static_cast<std::size_t>(n));
    p += n;
  } else {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, static_cast<std::size_t>(n - 1));
      p += n - 1;
    }
    *p++ = 'e';
    p = std::to_chars(p, out + kMaxFloatText, kk - 1).ptr;
  }
  return static_cast<std::size_t>(p - out);
}

}  // namespace

// 1e15 has kk 16 and stays plain; 1e16 has kk 17 and becomes "1e16".
std::size_t format_f64(double value, char* out) { return format_float(value, out, 16, -5); }
std::size_t format_f32(float value, char* out) { return format_float(value, out, 13, -6); }

void append_f64(std::string& out, double value) {
  char buf[kMaxFloatText];
  out.append(buf, format_f64(value, buf));
}

void append_u64(std::string& out, std::uint64_t value) {
  char buf[24];
  out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, value).ptr - buf));
}

void append_i64(std::string& out, std::int64_t value) {
  char buf[24];
  out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, value).ptr - buf));
}

}  // namespace quarn::json
