#pragma once

#include <cstdint>

namespace quarn::platform {

// The id of the calling process.
std::uint32_t current_pid();

}  // namespace quarn::platform
