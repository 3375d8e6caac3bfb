#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

using UuidBytes = std::array<std::uint8_t, 16>;

// A UUID version 7: the Unix time in milliseconds, then random bits.
UuidBytes new_uuid_v7_bytes();

// Lower-case hyphenated text, 36 characters.
std::string uuid_text(const UuidBytes& uuid);

// Reads the forms clients write: 32 hex digits, hyphenated 8-4-4-4-12,
// hyphenated in braces or after "urn:uuid:", digits and prefix in any case.
std::optional<UuidBytes> parse_uuid(std::string_view text);

std::string new_uuid_v7();

}  // namespace quarn
