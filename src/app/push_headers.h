#pragma once
// The request headers of a pushed chunk: percent-decoded text and the
// decimal offset.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_call.h"
#include "base/result.h"

namespace quarn::app {

// "%" and two hexadecimal digits become that byte; everything else stays.
std::string percent_decode(std::string_view text);

// The header, percent-decoded; "missing {} header" or "{} header is not
// valid UTF-8".
Result<std::string> push_file_header(const CommandCall& call, std::string_view name);

// The "path" header, percent-decoded into whatever bytes it spells: a file
// name need not be UTF-8. "missing path header".
Result<std::string> push_file_path(const CommandCall& call);

// An optional "+", then ASCII digits, below 2^64.
std::optional<std::uint64_t> parse_offset(std::string_view text);

}  // namespace quarn::app
