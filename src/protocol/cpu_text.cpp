/*
 * Takes the shortest scientific form from std::to_chars, splits it into sign, digits and exponent,
 * and places the decimal point itself.
 */
#include "protocol/cpu_text.h"

#include <charconv>
#include <cstdlib>

namespace quarn::protocol {

std::string cpu_number_text(float value) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // "-3.33e+01"

  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  // atoi accepts the sign and drops the padding zero, so "-07" becomes -7 and is later printed as
  // "e-7".
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  int n = static_cast<int>(digits.size());

  if (exp >= -6 && exp <= 12) {
    if (exp < 0) {
      out += "0.";
      // Digits "15" with exponent -3 need two zeros: "0.0015".
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    } else if (n <= exp + 1) {
      out += digits;
      // Digits "1" with exponent 2 need two zeros: "100.0".
      out.append(static_cast<std::size_t>(exp + 1 - n), '0');
      out += ".0";
    } else {
      // Digits "333" with exponent 1 split after two: "33.3".
      out += digits.substr(0, static_cast<std::size_t>(exp + 1));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(exp + 1));
    }
    return out;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += exp < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(exp));
  return out;
}

}  // namespace quarn::protocol
