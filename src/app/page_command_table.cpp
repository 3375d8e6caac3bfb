#include "app/page_command_table.h"

#include <array>
#include <vector>

#include "app/local_files.h"
#include "app/node_files.h"
#include "app/service_commands.h"
#include "app/terminal_calls.h"

namespace quarn::app {
namespace {

BodyResult list_local_body(CommandEnv&, const CommandCall& call) { return fs_list_local(call); }
BodyResult current_dir_body(CommandEnv&, const CommandCall& call) { return current_dir(call); }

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
    run<current_dir_body>("current_dir", H),
    run<list_local_body>("fs_list_local", L),
    start<fs_list_dir>("fs_list_dir", H),
    start<fs_stat_path>("fs_stat_path", H),
    start<fs_pull_file>("fs_pull_file", H),
    start<fs_push_file>("fs_push_file", H),
    start<fs_move_path>("fs_move_path", H),
    start<fs_copy_path>("fs_copy_path", H),
    start<fs_remove_path>("fs_remove_path", H),
    start<fs_mkdir_path>("fs_mkdir_path", H),
    start<fs_write_file>("fs_write_file", H),
    start<fs_current_dir>("fs_current_dir", H),
    start<fs_preview_file>("fs_preview_file", H),
    run<node_states>("node_states", A),
    run<daemon_status>("daemon_status", A),
    run<daemon_version_info>("daemon_version_info", A),
    run<daemon_restart>("daemon_restart", A),
    run<daemon_sessions>("daemon_sessions", A),
    run<daemon_peers>("daemon_peers", A),
    run<daemon_device_id>("daemon_device_id", A),
    start<update_check>("update_check", A),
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
    start<webview_command>("webview_create", A),
    start<webview_command>("webview_navigate", H),
    start<webview_command>("webview_reload", H),
    start<webview_command>("webview_stop", H),
    start<webview_command>("webview_bounds", H),
    start<webview_command>("webview_visible", H),
    start<webview_command>("webview_close", H),
    start<webview_command>("webview_snapshot", A),
    run<new_uuid_v7>("new_uuid_v7", H),
};

// The families, each declared in its own file.
std::vector<CommandRow> gather() {
  std::vector<CommandRow> out;
  for (std::span<const CommandRow> family : {terminal_commands(), std::span<const CommandRow>(kRows)})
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
