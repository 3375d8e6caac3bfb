/*
 * Turns the configuration table's entries into command rows that all share one body. That body
 * finds its entry again by the row's name and passes it the JSON arguments.
 */
#include "app/config_calls.h"

#include <vector>

#include "app/command_env.h"
#include "config/config_command_table.h"

namespace quarn::app {
namespace {

constexpr StateArg kManagerOfConfig{State::config, "manager"};

// The configuration table decodes the arguments and runs the body; the row's
// own name finds it there.
BodyResult config_body(const CommandRow& row, CommandEnv& env, const CommandCall& call) {
  // Must come first: the configuration state is dereferenced below.
  QUARN_TRY(check_states(row, env, ArgReader(call)));
  const config::ConfigCommand* command = config::find_config_command(row.name);
  if (!command) return fail("Command " + call.name + " not found");
  QUARN_TRY_ASSIGN(auto json, command->run(*env.states.config, call.json_args()));
  return CommandAnswer::json_text(std::move(json));
}

std::vector<CommandRow> declare_all() {
  std::vector<CommandRow> rows;
  for (const config::ConfigCommand& command : config::config_commands()) {
    // A command that waits on a peer stays off the ordered line, where it would hold up the
    // configuration commands queued behind it.
    CommandRow row{command.name, command.waits_on_peer ? Runs::task : Runs::config_line, &config_body, nullptr};
    decl::set_states(row, {kManagerOfConfig});
    row.args = command.args;
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

std::span<const CommandRow> configuration_commands() {
  // Built once on the first call and never changed, so the returned span stays valid.
  static const std::vector<CommandRow> rows = declare_all();
  return rows;
}

}  // namespace quarn::app
