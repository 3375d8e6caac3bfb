#pragma once
// Texts of operating-system errors: the system's message, then " (os error N)".

#include <string>

namespace quarn::platform {

std::string os_error_text(int code);

// The text of the calling thread's current errno.
std::string last_os_error_text();

}  // namespace quarn::platform
