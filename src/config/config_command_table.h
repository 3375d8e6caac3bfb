#pragma once
// Every configuration command of the front-end in one table: its name, the
// record its arguments decode into, and the body it runs. A dispatcher looks
// a name up and runs the row; nothing is written per command.

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/config_manager.h"
#include "json/sorted_value.h"

namespace quarn::config {

struct ConfigCommand {
  std::string_view name;
  // `call` is the call's JSON value, or null when it carried raw bytes. The
  // answer is compact JSON text ("null" for an empty result) or the error
  // text the front-end receives.
  Result<std::string> run(ConfigManager& manager, const json::SortedValue* call) const {
    return invoke(name, manager, call);
  }
  Result<std::string> (*invoke)(std::string_view name, ConfigManager& manager,
                                const json::SortedValue* call);
};

std::span<const ConfigCommand> config_commands();
// Exact, case-sensitive match; null when no command has the name.
const ConfigCommand* find_config_command(std::string_view name);

}  // namespace quarn::config
