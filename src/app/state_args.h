#pragma once
// Managed states as command arguments: present, or the state text naming
// the key.

#include <memory>
#include <string_view>

#include "app/arg_reader.h"

namespace quarn::app {

template <class T>
Result<T*> state_arg(const ArgReader& args, const std::shared_ptr<T>& state, std::string_view key) {
  if (!state) return args.state_not_managed(key);
  return state.get();
}

}  // namespace quarn::app
