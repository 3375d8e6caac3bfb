#pragma once
// A library of our own loaded at run time, for a role only some runs need:
// its dependencies are mapped only when it is loaded.

#include <string>

#include "base/result.h"

namespace quarn::platform {

// An entry point of a loaded module; the module stays loaded until the
// process ends.
using ModuleEntry = int (*)(int argc, char** argv);

// Loads the module at `path` and looks up `entry` in it. The error names the
// path and carries the loader's text.
Result<ModuleEntry> load_module_entry(const std::string& path, const char* entry);

}  // namespace quarn::platform
