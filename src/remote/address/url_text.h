#pragma once
// Absolute URLs parsed and written back by the URL Standard's rules (as a
// browser's URL parser does): scheme and host in lower case (international
// hosts in their ASCII form), IPv4 and IPv6 addresses in their normal form,
// a default port left out, dot segments resolved, each part percent-encoded
// as its own set asks.

#include <string>
#include <string_view>

#include "base/result.h"

namespace quarn::remote {

// The URL's serialization. Fails with a short description of the fault.
Result<std::string> normalize_absolute_url(std::string_view text);

}  // namespace quarn::remote
