#pragma once
// Parsing of absolute URLs into their normal text form: scheme and host in
// lower case (international hosts in their ASCII form), a default port left
// out, an empty path written "/", dot segments resolved, spaces
// percent-encoded.

#include <string>
#include <string_view>

#include "common/result.h"

namespace quarn::config {

// Fails with a short description of the fault.
Result<std::string> normalize_absolute_url(std::string_view text);

}  // namespace quarn::config
