#pragma once
// Hexadecimal text of bytes: two lower-case digits per byte when written;
// either case, white space around the whole text, when read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

std::string hex_encode(std::span<const std::uint8_t> bytes);
// Nothing for an odd count of digits or any other character; an empty text
// gives no bytes.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

}  // namespace quarn
