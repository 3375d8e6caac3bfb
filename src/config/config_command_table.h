#pragma once
// Every configuration command of the front-end in one table: its name, the
// record its arguments decode into, and the body it runs. The application
// declares a page command for each row, with the row's keys and kinds;
// nothing is written per command outside this table.

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "common/arg_kinds.h"
#include "config/config_manager.h"
#include "json/sorted_value.h"

namespace quarn::config {

struct ConfigCommand {
  std::string_view name;
  // Pairing waits for the node it dials; it must not hold up the other
  // configuration commands, which run one after another.
  bool waits_on_peer = false;
  // The arguments in decoding order, as the page sends them.
  std::span<const ArgInfo> args;
  // `call` is the call's JSON value, or null when it carried raw bytes. The
  // answer is compact JSON text ("null" for an empty result) or the error
  // text the front-end receives.
  Result<std::string> run(ConfigManager& manager, const json::SortedValue* call) const {
    return invoke(name, manager, call);
  }
  Result<std::string> (*invoke)(std::string_view name, ConfigManager& manager,
                                const json::SortedValue* call) = nullptr;
};

std::span<const ConfigCommand> config_commands();
// Exact, case-sensitive match; null when no command has the name.
const ConfigCommand* find_config_command(std::string_view name);

}  // namespace quarn::config
