#pragma once
// The "what was found" part of the reader's invalid-type and invalid-value
// messages, e.g. "integer `70000`" or "string \"abc\"".

#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::json {

std::string unexpected_unsigned(std::uint64_t value);
std::string unexpected_signed(std::int64_t value);
std::string unexpected_float(double value);
std::string unexpected_bool(bool value);
// Quotes the text and escapes what would not show plainly in a message.
std::string unexpected_string(std::string_view text);
inline constexpr std::string_view kUnexpectedNull = "null";
inline constexpr std::string_view kUnexpectedSequence = "sequence";
inline constexpr std::string_view kUnexpectedMap = "map";

}  // namespace quarn::json
