/*
 * Builds the list of command signatures that the decoding tests loop over. A signature ties a
 * command name to its arguments, each a key with a Kind, and optional_kind tells which kinds may
 * be left out or null. The order inside a signature carries meaning: the tests send the first few
 * arguments with good values and expect the refusal to name the next key.
 */
#pragma once
// The page's commands as the page sees them: each name with its JSON
// arguments in decoding order and their kinds. The tests derive their calls
// from this list, so every command's decoding is exercised the same way.

#include <string>
#include <vector>

namespace quarn::test {

// The order counts: kind_name in decoding_test.cpp uses the enumerator's number as an index into
// its array of names. A new kind needs a name at the same place there, and a case in good_value
// and wrong_value; in null_reason an unlisted kind gets the text for a sequence.
enum class Kind {
  text, opt_text, boolean, opt_bool, u16, u32, u64, opt_u64, opt_i64, f64, pty_ref, texts, channel, feathers, values,
  opt_channel
};

// The key is matched as the page spells it, in camel case such as nodeId.
struct Arg {
  std::string key;
  Kind kind;
};

struct Signature {
  std::string name;
  std::vector<Arg> args;
};

// An opt_ kind left out of this list would be treated as required, and the tests would then expect
// a refusal when its key is absent or null.
inline bool optional_kind(Kind k) {
  return k == Kind::opt_text || k == Kind::opt_bool || k == Kind::opt_u64 || k == Kind::opt_i64 || k == Kind::opt_channel;
}

// fs_push_file is not listed, because its arguments travel as headers and not as JSON keys; the
// table test adds that name itself. pty_resize has to stay third, since another test takes it by
// index 2.
inline std::vector<Signature> page_commands() {
  using K = Kind;
  // Arguments that several commands share. Two of them have the key "id": the one here is a
  // terminal reference, which may be a number or a text, while qid below is plain text for the
  // config commands.
  const Arg id{"id", K::pty_ref}, node{"nodeId", K::opt_text}, path{"path", K::text}, label{"label", K::text};
  const Arg qid{"id", K::text};
  return {
      {"pty_spawn", {{"cwd", K::opt_text}, {"cols", K::u16}, {"rows", K::u16}, {"onData", K::channel},
                     {"uuid", K::opt_text}, {"kind", K::opt_text}, {"execCmd", K::opt_text},
                     {"sshUser", K::opt_text}, {"sshHost", K::opt_text}, {"sinceOffset", K::opt_i64},
                     {"quarnId", K::opt_text}, {"wingId", K::opt_text}, {"ringBytes", K::opt_u64}, node,
                     {"spawnToken", K::text}}},
      {"pty_write", {id, {"data", K::text}, node}},
      {"pty_resize", {id, {"cols", K::u16}, {"rows", K::u16}, node}},
      {"pty_kill", {id, node}},
      {"pty_kill_all", {}},
      {"pty_list", {}},
      {"pty_detach", {{"ids", K::texts}}},
      {"pty_interrupt", {id, node}},
      {"pty_take_write", {id, node}},
      {"pty_release_write", {id, node}},
      {"pty_foreground", {id}},
      {"stage_image", {{"dataB64", K::text}, {"ext", K::text}, node}},
      {"term_shell_kind", {}},
      {"conpty_sideloaded", {}},
      {"pty_stats", {id, node}},
      {"pty_output_parsed", {{"onData", K::channel}, {"parsed", K::u64}}},
      {"quarn_stats", {}},
      {"current_dir", {}},
      {"fs_list_local", {path}},
      {"fs_list_dir", {path, node}},
      {"fs_stat_path", {path, node}},
      {"fs_pull_file", {path, {"offset", K::u64}, {"len", K::u32}, node, {"onData", K::opt_channel}}},
      {"fs_move_path", {{"src", K::text}, {"dst", K::text}, node}},
      {"fs_copy_path", {{"src", K::text}, {"dst", K::text}, node}},
      {"fs_remove_path", {path, node}},
      {"fs_mkdir_path", {path, node}},
      {"fs_write_file", {path, {"contents", K::text}, node}},
      {"fs_current_dir", {node}},
      {"fs_preview_file", {path, {"maxBytes", K::u64}, node}},
      {"node_states", {}},
      {"daemon_status", {}},
      {"daemon_version_info", {}},
      {"daemon_restart", {}},
      {"daemon_sessions", {}},
      {"daemon_peers", {{"node", K::opt_text}}},
      {"daemon_device_id", {}},
      {"update_check", {}},
      {"config_init", {}},
      {"config_list_quarnes", {}},
      {"config_add_quarn", {path, {"name", K::text}}},
      {"config_set_active_quarn", {qid}},
      {"config_update_quarn", {qid, {"name", K::text}, {"icon", K::text}, {"color", K::text}, {"dir", K::opt_text}}},
      {"config_remove_quarn", {qid}},
      {"config_reorder_quarnes", {{"ids", K::texts}}},
      {"config_set_sidebar_collapsed", {{"collapsed", K::boolean}}},
      {"config_set_rail_collapsed", {{"collapsed", K::boolean}}},
      {"config_load_quarn", {qid}},
      {"config_save_wing", {qid, {"wingId", K::text}, {"feathers", K::feathers}}},
      {"config_save_launchers", {qid, {"launchers", K::values}}},
      {"config_set_active_wing", {qid, {"wingId", K::text}}},
      {"config_create_wing", {qid, {"name", K::text}}},
      {"config_rename_wing", {qid, {"wingId", K::text}, {"newName", K::text}}},
      {"config_delete_wing", {qid, {"wingId", K::text}}},
      {"config_reorder_wings", {qid, {"wingIds", K::texts}}},
      {"config_list_nodes", {}},
      {"config_add_node", {{"name", K::text}, {"endpointId", K::text}, {"relayUrl", K::text}, {"insecureRelay", K::opt_bool}}},
      {"config_pair_node", {{"name", K::text}, {"token", K::text}}},
      {"config_update_node", {qid, {"name", K::text}, {"endpointId", K::text}, {"relayUrl", K::text}, {"insecureRelay", K::opt_bool}}},
      {"config_remove_node", {qid}},
      {"webview_create", {label, {"url", K::text}, {"x", K::f64}, {"y", K::f64}, {"width", K::f64}, {"height", K::f64}}},
      {"webview_navigate", {label, {"url", K::text}}},
      {"webview_reload", {label}},
      {"webview_stop", {label}},
      {"webview_bounds", {label, {"x", K::f64}, {"y", K::f64}, {"width", K::f64}, {"height", K::f64}}},
      {"webview_visible", {label, {"visible", K::boolean}}},
      {"webview_close", {label}},
      {"webview_snapshot", {label}},
      {"new_uuid_v7", {}},
  };
}

}  // namespace quarn::test
