/*
 * Sets a variable in this process's environment, replacing any earlier value; failures carry the
 * system's text.
 */
#include "platform/environment.h"

#include <stdlib.h>

#include "platform/os_error.h"

namespace quarn::platform {

Status set_environment(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) return fail(last_os_error_text());
  return {};
}

}  // namespace quarn::platform
