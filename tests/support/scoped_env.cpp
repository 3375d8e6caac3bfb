/*
 * Changes environment variables and keeps the value each name had before its first change, which
 * the destructor puts back.
 */
#include "support/scoped_env.h"

#include <cstdlib>

namespace quarn::test {

namespace {

void put(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) put(name, value);
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
  // A second set of the same name must not save again, or the test's own value would be restored.
  if (!saved_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  put(name, value);
}

}  // namespace quarn::test
