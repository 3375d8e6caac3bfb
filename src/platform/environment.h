#pragma once
// Changing this process's environment, which later children inherit.

#include <string>

#include "base/result.h"

namespace quarn::platform {

// Fails with the operating system's text.
Status set_environment(const std::string& name, const std::string& value);

}  // namespace quarn::platform
