/*
 * Loads a shared object and returns its entry symbol as a function. RTLD_NOW makes unresolved
 * functions fail here instead of at their first call, and the handle stays open so the returned
 * pointer remains valid.
 */
#include "platform/loadable_module.h"

#include <dlfcn.h>

namespace quarn::platform {

Result<ModuleEntry> load_module_entry(const std::string& path, const char* entry) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail("cannot load " + path + ": " + (why ? why : "unknown error"));
  }
  void* symbol = ::dlsym(handle, entry);
  if (symbol == nullptr) return fail("cannot load " + path + ": no entry " + entry);
  return reinterpret_cast<ModuleEntry>(symbol);
}

}  // namespace quarn::platform
