#pragma once
// Unicode-aware text helpers (full case mapping, the White_Space property).

#include <string>
#include <string_view>

namespace quarn {

// Full Unicode lower-case mapping of UTF-8 text, by the root locale: no
// language's own rules, the full mappings of SpecialCasing (one character
// may become several).
std::string unicode_lower(std::string_view text);

// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace quarn
