#pragma once
// Starting a program that is no child of ours: it outlives this process, is
// never waited for, and takes nothing of ours but the environment and the
// working folder.

#include <string>
#include <vector>

#include "base/result.h"

namespace quarn::platform {

// The running executable's full path (from /proc/self/exe); the error is the
// operating system's text.
Result<std::string> own_executable_path();

// Starts `path` with `args` (argv[1] on) through a double fork: the program
// leads a new session, its standard handles are /dev/null, every other
// descriptor is closed, signal dispositions and the mask are reset, and no
// death signal ties it to us. Returns once the exec has succeeded or failed;
// a failed start is the operating system's error text alone.
Status start_detached(const std::string& path, const std::vector<std::string>& args);

}  // namespace quarn::platform
