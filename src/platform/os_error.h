#pragma once
// The platform layer's one error: a system failure as std::error_code, so a
// caller can tell kinds of failure apart and a Windows backend can carry its
// own codes in its own category. Calls that only ever report a failure give
// its text (Result<T>); the text of an OsError is os_error_text.

#include <string>
#include <system_error>

#include "base/result.h"

namespace quarn::platform {

using OsError = std::error_code;
template <class T>
using OsResult = Result<T, OsError>;
using OsStatus = OsResult<void>;

// The system's message, then " (os error N)".
std::string os_error_text(int code);
// The same for a system error; the plain message for other categories.
std::string os_error_text(const OsError& error);

// The text of the calling thread's current errno.
std::string last_os_error_text();

}  // namespace quarn::platform
