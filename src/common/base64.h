#pragma once
// Base64 with the standard alphabet ('+', '/') and canonical '=' padding, and
// the URL-safe form without padding.
// The decoder's failure texts name the fault the way users of the protocol
// see them: "Invalid symbol {byte}, offset {n}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {n}." and "Invalid padding".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quarn {

std::string base64_encode(std::string_view bytes);
// The same text appended to `out`, for callers that frame it.
void base64_encode_append(std::string& out, std::string_view bytes);
Result<std::string> base64_decode(std::string_view text);

// The URL-safe alphabet ('-', '_') without padding; '=' is an invalid symbol.
std::string base64url_encode(std::string_view bytes);
Result<std::string> base64url_decode(std::string_view text);

}  // namespace quarn
