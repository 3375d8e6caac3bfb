#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quarn {

using UuidBytes = std::array<std::uint8_t, 16>;

// A UUID version 7: the Unix time in milliseconds, then random bits.
UuidBytes new_uuid_v7_bytes();

// Lower-case hyphenated text, 36 characters.
std::string uuid_text(const UuidBytes& uuid);

std::string new_uuid_v7();

}  // namespace quarn
