#include "app/page_command_table.h"

#include <array>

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

constexpr CommandRow run(std::string_view name, Runs runs, BodyResult (*body)(CommandEnv&, const CommandCall&)) {
  return {name, runs, body, nullptr};
}
constexpr CommandRow start(std::string_view name, Runs runs,
                           void (*body)(CommandEnv&, const CommandCall&, AnswerSink)) {
  return {name, runs, nullptr, body};
}

constexpr std::array kRows = {
    run("pty_spawn", H, pty_spawn),
    run("pty_write", A, pty_write),
    // It only counts: nothing in it waits.
    run("pty_output_parsed", H, pty_output_parsed),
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
    // It looks for the shell on the file system.
    run("term_shell_kind", A, term_shell_kind),
    run("conpty_sideloaded", H, conpty_sideloaded),
    run("pty_stats", A, pty_stats),
    // It reads the whole process table.
    run("quarn_stats", A, quarn_stats),
    run("current_dir", H, current_dir_body),
    run("fs_list_local", L, list_local_body),
    start("fs_list_dir", H, fs_list_dir),
    start("fs_stat_path", H, fs_stat_path),
    start("fs_pull_file", H, fs_pull_file),
    start("fs_push_file", H, fs_push_file),
    start("fs_move_path", H, fs_move_path),
    start("fs_copy_path", H, fs_copy_path),
    start("fs_remove_path", H, fs_remove_path),
    start("fs_mkdir_path", H, fs_mkdir_path),
    start("fs_write_file", H, fs_write_file),
    start("fs_current_dir", H, fs_current_dir),
    start("fs_preview_file", H, fs_preview_file),
    run("node_states", A, node_states),
    run("daemon_status", A, daemon_status),
    run("daemon_version_info", A, daemon_version_info),
    run("daemon_restart", A, daemon_restart),
    run("daemon_sessions", A, daemon_sessions),
    run("daemon_peers", A, daemon_peers),
    run("daemon_device_id", A, daemon_device_id),
    start("update_check", A, update_check),
    run("config_init", C, config_command),
    run("config_list_quarnes", C, config_command),
    run("config_add_quarn", C, config_command),
    run("config_set_active_quarn", C, config_command),
    run("config_update_quarn", C, config_command),
    run("config_remove_quarn", C, config_command),
    run("config_reorder_quarnes", C, config_command),
    run("config_set_sidebar_collapsed", C, config_command),
    run("config_set_rail_collapsed", C, config_command),
    run("config_load_quarn", C, config_command),
    run("config_save_wing", C, config_command),
    run("config_save_launchers", C, config_command),
    run("config_set_active_wing", C, config_command),
    run("config_create_wing", C, config_command),
    run("config_rename_wing", C, config_command),
    run("config_delete_wing", C, config_command),
    run("config_reorder_wings", C, config_command),
    run("config_list_nodes", C, config_command),
    run("config_add_node", C, config_command),
    run("config_pair_node", A, config_command),
    run("config_update_node", C, config_command),
    run("config_remove_node", C, config_command),
    start("webview_create", A, webview_command),
    start("webview_navigate", H, webview_command),
    start("webview_reload", H, webview_command),
    start("webview_stop", H, webview_command),
    start("webview_bounds", H, webview_command),
    start("webview_visible", H, webview_command),
    start("webview_close", H, webview_command),
    start("webview_snapshot", A, webview_command),
    run("new_uuid_v7", H, new_uuid_v7),
};

static_assert(kRows.size() == 69);

constexpr std::size_t kShortest = 8;
constexpr std::size_t kLongest = 28;

// Rows grouped by name length, so a look-up compares only names that could
// match, in place.
struct ByLength {
  std::array<std::array<std::uint8_t, kRows.size()>, kLongest + 1> rows{};
  std::array<std::uint8_t, kLongest + 1> count{};
};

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

const CommandRow* find_command(std::string_view name) {
  if (name.size() < kShortest || name.size() > kLongest) return nullptr;
  for (std::size_t i = 0; i < kByLength.count[name.size()]; ++i) {
    const CommandRow& row = kRows[kByLength.rows[name.size()][i]];
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace quarn::app
