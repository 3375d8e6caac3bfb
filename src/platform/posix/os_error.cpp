#include "platform/os_error.h"

#include <errno.h>
#include <string.h>

namespace quarn::platform {

std::string os_error_text(int code) {
  char buf[256];
  // The GNU strerror_r returns the text, which need not be in buf.
  const char* text = ::strerror_r(code, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const OsError& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category())
    return os_error_text(error.value());
  return error.message();
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace quarn::platform
