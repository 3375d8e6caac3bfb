#include "json/unexpected.h"

#include <charconv>

#include "json/number_text.h"

namespace quarn::json {
namespace {

std::string quoted_number(std::string_view kind, std::string_view digits) {
  std::string out(kind);
  out += " `";
  out += digits;
  out += '`';
  return out;
}

// Decodes one code point of UTF-8 at `p`, advancing it; a sequence cut short
// by the end of the text reads as U+FFFD.
char32_t next_code_point(const unsigned char*& p, const unsigned char* end) {
  const unsigned char c = *p++;
  if (c < 0x80) return c;
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  if (end - p < extra) {
    p = end;
    return 0xFFFD;
  }
  char32_t cp = c & (0x3F >> extra);
  while (extra-- > 0) cp = (cp << 6) | (*p++ & 0x3F);
  return cp;
}

// Control and invisible formatting characters are shown as \u{..} so that a
// message never carries them raw.
bool shown_escaped(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
}

}  // namespace

std::string unexpected_unsigned(std::uint64_t value) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  return quoted_number("integer", std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

std::string unexpected_signed(std::int64_t value) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  return quoted_number("integer", std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

std::string unexpected_float(double value) {
  char buf[kMaxFloatText];
  return quoted_number("floating point", std::string_view(buf, format_f64(value, buf)));
}

std::string unexpected_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

// The text has passed UTF-8 validation before it gets here.
std::string unexpected_string(std::string_view text) {
  std::string out = "string \"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const auto* start = p;
    const char32_t cp = next_code_point(p, end);
    switch (cp) {
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (shown_escaped(cp)) {
      char buf[16];
      auto hex_end = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(cp), 16).ptr;
      out += "\\u{";
      out.append(buf, hex_end);
      out += '}';
    } else {
      out.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
    }
  }
  out += '"';
  return out;
}

}  // namespace quarn::json
