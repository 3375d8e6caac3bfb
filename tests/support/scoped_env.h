#pragma once
// Sets or unsets environment variables for one test and puts back what was
// there before when it ends.

#include <map>
#include <optional>
#include <string>

namespace quarn::test {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

  // nullopt unsets the variable.
  void set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace quarn::test
