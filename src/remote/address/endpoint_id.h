#pragma once
// A node's endpoint id: its Ed25519 public key, written as 64 lower-case
// hexadecimal digits, or read from RFC 4648 base 32 (52 characters).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quarn::remote {

using EndpointKey = std::array<std::uint8_t, 32>;

// Fails with a short description of the fault (no prefix).
Result<EndpointKey> parse_endpoint_id(std::string_view text);
std::string endpoint_id_text(const EndpointKey& key);

// True when the 32 bytes decode as a point of the Ed25519 curve (RFC 8032,
// section 5.1.3).
bool is_ed25519_point(const EndpointKey& key);

}  // namespace quarn::remote
