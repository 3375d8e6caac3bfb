#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::json {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogate code
// points, nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view text) noexcept;

// The length of the longest well-formed prefix of `text`: the offset of the
// first byte that starts an ill-formed or truncated sequence, or the size.
std::size_t utf8_valid_prefix(std::string_view text) noexcept;

// Appends the UTF-8 bytes of a code point below U+110000 that is no surrogate.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace quarn::json
