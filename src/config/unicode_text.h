#pragma once
// Unicode-aware text helpers (full case mapping, the White_Space property).

#include <string>
#include <string_view>

namespace quarn::config {

// Full Unicode lower-case mapping of UTF-8 text.
std::string unicode_lower(std::string_view text);

// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace quarn::config
