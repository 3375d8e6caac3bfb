/*
 * Decides which bytes of a URL part must be escaped and writes them as '%' and two capital
 * hexadecimal digits. A '%' itself is in no set, so escapes already in the text pass through
 * unchanged and encoding twice gives the same result as once.
 */
#pragma once
// The percent-encode sets of URL parsing: which bytes of a URL part are
// written as %XX. Bytes of non-ASCII characters are in every set.

#include <string>
#include <string_view>

namespace quarn::remote {

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

constexpr bool in_encode_set(unsigned char c, EncodeSet set) {
  // Control characters, 0x7F and all bytes above it are settled here, so the sets below list
  // printable characters only.
  if (c < 0x20 || c > 0x7E) return true;
  const std::string_view fragment = " \"<>`";
  const std::string_view query = " \"#<>";
  switch (set) {
    case EncodeSet::c0_control: return false;
    case EncodeSet::fragment: return fragment.find(static_cast<char>(c)) != std::string_view::npos;
    case EncodeSet::query: return query.find(static_cast<char>(c)) != std::string_view::npos;
    case EncodeSet::special_query: return c == '\'' || query.find(static_cast<char>(c)) != std::string_view::npos;
    case EncodeSet::path: return std::string_view(" \"#<>?`{}").find(static_cast<char>(c)) != std::string_view::npos;
    case EncodeSet::userinfo:
      return std::string_view(" \"#<>?`{}/:;=@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
  }
  return false;
}

// Appends to `out`, so a caller can build a part byte by byte; '"' (0x22) becomes "%22" in a
// query.
inline void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// The cast to unsigned keeps bytes of 0x80 and above from turning negative.
inline std::string encoded(std::string_view text, EncodeSet set) {
  std::string out;
  for (char c : text) append_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

}  // namespace quarn::remote
