#pragma once
// The per-user name part of the daemon's socket and lock.

#include <string>
#include <string_view>

namespace quarn::platform {

// "S-1-22-1-<effective uid>", made safe for object names. Never fails.
std::string user_sid_string();

// Every character other than an ASCII letter, a digit or '-' becomes '_'.
std::string object_name_safe(std::string_view text);

unsigned current_uid();

}  // namespace quarn::platform
