#include "app/page_command_table.h"

#include <array>
#include <vector>

#include "app/local_files.h"
#include "app/node_files.h"
#include "app/service_commands.h"
#include "app/terminal_calls.h"

namespace quarn::app {
namespace {

// The commands answered at once stay on the caller's thread; the file
// commands of a node decode there and then queue in the node's own line
// (their bodies do it); whatever else can wait moves off it, each to a
// thread of its own: a daemon that stops answering holds up only the calls
// that wait for it, never the others (a remote node's keystrokes).
constexpr Runs H = Runs::here;
constexpr Runs A = Runs::task;
constexpr Runs C = Runs::config_line;
constexpr Runs L = Runs::local_line;

// The commands that still read their arguments by hand.
template <BodyResult (*Body)(CommandEnv&, const CommandCall&)>
BodyResult by_hand(const CommandRow&, CommandEnv& env, const CommandCall& call) {
  return Body(env, call);
}
template <void (*Body)(CommandEnv&, const CommandCall&, AnswerSink)>
void by_hand_start(const CommandRow&, CommandEnv& env, const CommandCall& call, AnswerSink sink) {
  Body(env, call, std::move(sink));
}

template <BodyResult (*Body)(CommandEnv&, const CommandCall&)>
constexpr CommandRow run(std::string_view name, Runs runs) {
  return {name, runs, &by_hand<Body>, nullptr};
}
template <void (*Body)(CommandEnv&, const CommandCall&, AnswerSink)>
constexpr CommandRow start(std::string_view name, Runs runs) {
  return {name, runs, nullptr, &by_hand_start<Body>};
}

constexpr std::array kRows = {
    run<config_command>("config_init", C),
    run<config_command>("config_list_quarnes", C),
    run<config_command>("config_add_quarn", C),
    run<config_command>("config_set_active_quarn", C),
    run<config_command>("config_update_quarn", C),
    run<config_command>("config_remove_quarn", C),
    run<config_command>("config_reorder_quarnes", C),
    run<config_command>("config_set_sidebar_collapsed", C),
    run<config_command>("config_set_rail_collapsed", C),
    run<config_command>("config_load_quarn", C),
    run<config_command>("config_save_wing", C),
    run<config_command>("config_save_launchers", C),
    run<config_command>("config_set_active_wing", C),
    run<config_command>("config_create_wing", C),
    run<config_command>("config_rename_wing", C),
    run<config_command>("config_delete_wing", C),
    run<config_command>("config_reorder_wings", C),
    run<config_command>("config_list_nodes", C),
    run<config_command>("config_add_node", C),
    run<config_command>("config_pair_node", A),
    run<config_command>("config_update_node", C),
    run<config_command>("config_remove_node", C),
};

// The families, each declared in its own file.
std::vector<CommandRow> gather() {
  std::vector<CommandRow> out;
  for (std::span<const CommandRow> family :
       {terminal_commands(), local_file_commands(), node_file_commands(), service_commands(), web_view_commands(),
        std::span<const CommandRow>(kRows)})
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
