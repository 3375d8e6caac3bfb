#pragma once
// The id of a terminal: a number for an in-process one, a UUID text for a
// daemon session (not checked when read).

#include <cstdint>
#include <string>
#include <variant>

namespace quarn::app {

using PtyRef = std::variant<std::uint64_t, std::string>;

// A number, or a JSON string.
std::string pty_ref_json(const PtyRef& ref);

}  // namespace quarn::app
