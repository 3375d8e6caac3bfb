#pragma once
// Failures of system calls as std::error_code, for the file operations whose
// callers tell the kinds of failure apart.

#include <cerrno>
#include <system_error>

namespace quarn::platform::detail {

inline std::error_code errno_code(int e = errno) { return {e, std::system_category()}; }

}  // namespace quarn::platform::detail
