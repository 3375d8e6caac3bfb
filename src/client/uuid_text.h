#pragma once
// Session UUID texts as clients and daemons write them: 32 hex digits,
// hyphenated, braced or "urn:uuid:"-prefixed, in either case.

#include <optional>
#include <string_view>

#include "protocol/binary_bodies.h"

namespace quarn::client {

std::optional<protocol::UuidBytes> parse_uuid_text(std::string_view text);

}  // namespace quarn::client
