#pragma once
// The host of a URL: a domain (in its ASCII form), an IPv4 or IPv6 address,
// an opaque host of a non-special scheme, or empty (a file URL).

#include <string>
#include <string_view>

#include "base/result.h"

namespace quarn::remote {

// Parses the host text as the URL Standard's host parser does and answers
// its serialization (an IPv6 address in brackets). `opaque` for a scheme
// that is not special. Fails with a short description of the fault.
Result<std::string> parse_host(std::string_view text, bool opaque);

}  // namespace quarn::remote
