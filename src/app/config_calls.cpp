#include "app/config_calls.h"

#include <vector>

#include "app/command_env.h"
#include "config/config_command_table.h"

namespace quarn::app {
namespace {

constexpr StateArg kManagerOfConfig{State::config, "manager"};

std::optional<ArgKind> kind_named(std::string_view name) {
  for (auto k = static_cast<std::uint8_t>(ArgKind::text); k <= static_cast<std::uint8_t>(ArgKind::opt_channel); ++k)
    if (arg_kind_name(static_cast<ArgKind>(k)) == name) return static_cast<ArgKind>(k);
  return std::nullopt;
}

// The configuration table decodes the arguments and runs the body; the row's
// own name finds it there.
BodyResult config_body(const CommandRow& row, CommandEnv& env, const CommandCall& call) {
  QUARN_TRY(check_states(row, env, ArgReader(call)));
  const config::ConfigCommand* command = config::find_config_command(row.name);
  if (!command) return fail("Command " + call.name + " not found");
  QUARN_TRY_ASSIGN(auto json, command->run(*env.states.config, call.json_args()));
  return CommandAnswer::json_text(std::move(json));
}

struct ConfigRows {
  std::vector<std::vector<ArgInfo>> args;
  std::vector<CommandRow> rows;
};

ConfigRows declare_all() {
  ConfigRows out;
  const auto table = config::config_commands();
  out.args.reserve(table.size());
  for (const config::ConfigCommand& command : table) {
    std::vector<ArgInfo> infos;
    for (const config::ConfigArg& a : command.args) {
      auto kind = kind_named(a.kind);
      // A kind the declarations have no name for leaves the row without
      // keys, which the decoding test's comparison with the page reports.
      if (!kind) {
        infos.clear();
        break;
      }
      infos.push_back({a.key, *kind});
    }
    out.args.push_back(std::move(infos));
  }
  for (std::size_t i = 0; i < table.size(); ++i) {
    CommandRow row{table[i].name, table[i].waits_on_peer ? Runs::task : Runs::config_line, &config_body, nullptr};
    decl::set_states(row, {kManagerOfConfig});
    row.args = out.args[i];
    out.rows.push_back(row);
  }
  return out;
}

}  // namespace

std::span<const CommandRow> configuration_commands() {
  static const ConfigRows declared = declare_all();
  return declared.rows;
}

}  // namespace quarn::app
