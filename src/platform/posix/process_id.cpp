/*
 * Gives the calling process's id as an unsigned 32-bit number.
 */
#include "platform/process_id.h"

#include <unistd.h>

namespace quarn::platform {

std::uint32_t current_pid() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace quarn::platform
