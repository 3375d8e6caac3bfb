#pragma once
// Every configuration command of the front-end in one table: its name, the
// record its arguments decode into, and the body it runs. The application
// declares a page command for each row, with the row's keys and kinds;
// nothing is written per command outside this table.

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/config_manager.h"
#include "json/sorted_value.h"

namespace quarn::config {

// One argument as the page sends it: its key, and its kind by the name the
// application's declarations give it ("text", "opt_bool", "feathers"...).
struct ConfigArg {
  std::string_view key;
  std::string_view kind;
};

struct ConfigCommand {
  std::string_view name;
  // Pairing waits for the node it dials; it must not hold up the other
  // configuration commands, which run one after another.
  bool waits_on_peer = false;
  // The arguments in decoding order.
  std::span<const ConfigArg> args;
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
