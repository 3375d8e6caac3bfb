/*
 * Holds the fixed list of commands and finds a row by its exact name. The rows are grouped by name
 * length while compiling, so a look-up first rejects lengths outside the known range, then
 * compares only the names in one group. Nothing here changes at run time, so look-ups from several
 * threads need no lock.
 */
#include "app/command_table.h"

#include <array>

#include "app/local_files.h"
#include "app/node_files.h"
#include "app/service_commands.h"
#include "app/terminal_commands.h"

namespace quarn::app {
namespace {

// These two adapters drop the environment, because the functions behind them take only the call
// while a row's `run` needs both parameters.
BodyResult list_local_body(CommandEnv&, const CommandCall& call) { return fs_list_local(call); }
BodyResult current_dir_body(CommandEnv&, const CommandCall& call) { return current_dir(call); }

constexpr Shape S = Shape::sync;
constexpr Shape I = Shape::inline_body;
constexpr Shape A = Shape::async;

// Fills `run` and leaves `start` null; the other helper does the reverse. Each row thus has
// exactly one body, and the null pointer tells a caller which way the answer comes.
constexpr CommandRow run(std::string_view name, Shape shape, BodyResult (*body)(CommandEnv&, const CommandCall&)) {
  return {name, shape, body, nullptr};
}
constexpr CommandRow start(std::string_view name, Shape shape,
                           void (*body)(CommandEnv&, const CommandCall&, AnswerSink)) {
  return {name, shape, nullptr, body};
}

// Several names can share one body, as with `config_command` and `webview_command`; such a body
// must tell them apart by the call, since it isn't given the row.
constexpr std::array kRows = {
    run("pty_spawn", S, pty_spawn),
    run("pty_write", A, pty_write),
    // It only counts: nothing in it waits.
    run("pty_output_parsed", S, pty_output_parsed),
    run("pty_resize", A, pty_resize),
    run("pty_kill", A, pty_kill),
    run("pty_kill_all", A, pty_kill_all),
    run("pty_list", A, pty_list),
    run("pty_detach", A, pty_detach),
    run("pty_interrupt", A, pty_interrupt),
    run("pty_take_write", A, pty_take_write),
    run("pty_release_write", A, pty_release_write),
    // It may wait for the daemon's session list.
    run("pty_foreground", A, pty_foreground),
    run("stage_image", A, stage_image),
    run("term_shell_kind", S, term_shell_kind),
    run("conpty_sideloaded", S, conpty_sideloaded),
    run("pty_stats", A, pty_stats),
    // It reads the whole process table.
    run("quarn_stats", A, quarn_stats),
    run("current_dir", S, current_dir_body),
    run("fs_list_local", S, list_local_body),
    run("fs_list_dir", S, fs_list_dir),
    run("fs_stat_path", S, fs_stat_path),
    run("fs_pull_file", S, fs_pull_file),
    run("fs_push_file", S, fs_push_file),
    run("fs_move_path", S, fs_move_path),
    run("fs_copy_path", S, fs_copy_path),
    run("fs_remove_path", S, fs_remove_path),
    run("fs_mkdir_path", S, fs_mkdir_path),
    run("fs_write_file", S, fs_write_file),
    run("fs_current_dir", S, fs_current_dir),
    run("fs_preview_file", S, fs_preview_file),
    run("node_states", S, node_states),
    run("daemon_status", A, daemon_status),
    run("daemon_version_info", A, daemon_version_info),
    run("daemon_restart", A, daemon_restart),
    run("daemon_sessions", A, daemon_sessions),
    run("daemon_peers", A, daemon_peers),
    run("daemon_device_id", S, daemon_device_id),
    start("update_check", A, update_check),
    run("config_init", S, config_command),
    run("config_list_quarnes", S, config_command),
    run("config_add_quarn", I, config_command),
    run("config_set_active_quarn", I, config_command),
    run("config_update_quarn", S, config_command),
    run("config_remove_quarn", S, config_command),
    run("config_reorder_quarnes", S, config_command),
    run("config_set_sidebar_collapsed", I, config_command),
    run("config_set_rail_collapsed", I, config_command),
    run("config_load_quarn", S, config_command),
    run("config_save_wing", S, config_command),
    run("config_save_launchers", I, config_command),
    run("config_set_active_wing", I, config_command),
    run("config_create_wing", I, config_command),
    run("config_rename_wing", S, config_command),
    run("config_delete_wing", S, config_command),
    run("config_reorder_wings", I, config_command),
    run("config_list_nodes", S, config_command),
    run("config_add_node", S, config_command),
    run("config_pair_node", S, config_command),
    run("config_update_node", S, config_command),
    run("config_remove_node", S, config_command),
    start("webview_create", A, webview_command),
    start("webview_navigate", S, webview_command),
    start("webview_reload", S, webview_command),
    start("webview_stop", S, webview_command),
    start("webview_bounds", S, webview_command),
    start("webview_visible", S, webview_command),
    start("webview_close", S, webview_command),
    start("webview_snapshot", A, webview_command),
    run("new_uuid_v7", S, new_uuid_v7),
};

// Adding or removing a row must change this number too, or the build stops.
static_assert(kRows.size() == 69);

// The lengths of the shortest and longest names, "pty_kill" and "config_set_sidebar_collapsed". A
// shorter name added without lowering the first bound would compile but never be found; a longer
// one without raising the second would index past the groups and fail to compile.
constexpr std::size_t kShortest = 8;
constexpr std::size_t kLongest = 28;

// Rows grouped by name length, so a look-up compares only names that could
// match, in place.
struct ByLength {
  // Indexed by name length, hence the one extra slot for `kLongest` itself. Each group has room
  // for all rows, so no distribution of lengths can overflow it. Row indexes are stored in one
  // byte, which limits the table to 256 rows.
  std::array<std::array<std::uint8_t, kRows.size()>, kLongest + 1> rows{};
  std::array<std::uint8_t, kLongest + 1> count{};
};

// Appends each row's index to the group of its length, keeping table order. For length 8,
// "pty_kill" at index 4 and "pty_list" at index 6 give a count of 2 and the entries 4, 6.
constexpr ByLength group_rows() {
  ByLength out;
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    std::size_t n = kRows[i].name.size();
    out.rows[n][out.count[n]++] = static_cast<std::uint8_t>(i);
  }
  return out;
}

constexpr ByLength kByLength = group_rows();

}  // namespace

std::span<const CommandRow> command_rows() { return kRows; }

// The length test must come before the arrays are indexed, as the name may have any length, even
// zero. The pointer returned refers to the constant table and stays valid for the whole run.
const CommandRow* find_command(std::string_view name) {
  if (name.size() < kShortest || name.size() > kLongest) return nullptr;
  for (std::size_t i = 0; i < kByLength.count[name.size()]; ++i) {
    const CommandRow& row = kRows[kByLength.rows[name.size()][i]];
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace quarn::app
