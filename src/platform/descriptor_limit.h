#pragma once
// The number of files (sockets included) the process may hold open.

#include <cstddef>

namespace quarn::platform {

// Raises the process's own limit as far as the system lets it, and answers
// the limit now in force.
std::size_t raise_descriptor_limit();

}  // namespace quarn::platform
