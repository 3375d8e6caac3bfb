#include "app/page_command_table.h"

#include <vector>

#include "app/config_calls.h"
#include "app/local_files.h"
#include "app/node_files.h"
#include "app/service_commands.h"
#include "app/terminal_calls.h"

namespace quarn::app {
namespace {

// The families, each declared in its own file. Where a command runs is its
// own declaration's: the commands answered at once stay on the caller's
// thread; the file commands of a node decode there and then queue in the
// node's own line; whatever else can wait moves off it, so a daemon that
// stops answering holds up only the calls that wait for it, never the others
// (a remote node's keystrokes).
std::vector<CommandRow> gather() {
  std::vector<CommandRow> out;
  for (std::span<const CommandRow> family : {terminal_commands(), local_file_commands(), node_file_commands(),
                                             service_commands(), web_view_commands(), configuration_commands()})
    out.insert(out.end(), family.begin(), family.end());
  return out;
}

}  // namespace

std::span<const CommandRow> command_rows() {
  static const std::vector<CommandRow> rows = gather();
  return rows;
}

const CommandRow* find_command(std::string_view name) {
  for (const CommandRow& row : command_rows())
    if (row.name == name) return &row;
  return nullptr;
}

}  // namespace quarn::app
