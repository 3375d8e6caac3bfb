#pragma once
// The daemon reads session UUIDs in every form clients write and writes them
// lower-case hyphenated; both live in common/uuid.h.

#include "common/uuid.h"

namespace quarn::daemon {

using quarn::parse_uuid;
using quarn::uuid_text;

}  // namespace quarn::daemon
