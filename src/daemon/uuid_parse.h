#pragma once
// Session UUID texts: clients may write the 32-digit, hyphenated, braced and
// "urn:uuid:" forms in either case; the daemon writes lower-case hyphenated
// (quarn::uuid_text).

#include <optional>
#include <string>
#include <string_view>

#include "common/uuid.h"
#include "protocol/binary_bodies.h"

namespace quarn::daemon {

std::optional<protocol::UuidBytes> parse_uuid(std::string_view text);

using quarn::uuid_text;

}  // namespace quarn::daemon
