/*
 * Decodes the terminal and statistics commands argument by argument from a CommandCall and passes
 * the values on to the operations in app/terminals. A body first checks the states it needs, if
 * any, then reads its arguments in turn; the first failure ends the command with that error,
 * before any operation has run. The order of the reads therefore decides which error the page sees
 * when several things are wrong. services_of then gathers the shared states for the operation,
 * whose result becomes JSON. pty_spawn answers before its shell exists, and the outcome comes
 * later as an event.
 */
#include "app/terminal_commands.h"

#include "app/state_args.h"
#include "app/terminals/foreground.h"
#include "app/terminals/pty_spawn.h"
#include "app/terminals/stats_commands.h"
#include "app/terminals/terminal_commands.h"
#include "common/shell_choice.h"
#include "json/json.h"

namespace quarn::app {
namespace {

BodyResult null_answer() { return CommandAnswer::json_text("null"); }

// Null stands for success; a failed status leaves through QUARN_TRY as the command's error.
BodyResult status_answer(Status status) {
  QUARN_TRY(status);
  return null_answer();
}

// The values are matched by position. resolve_local is not given, and while it is empty a spawn on
// this machine takes its client from the daemon state instead.
terminals::TerminalServices services_of(const CommandEnv& env) {
  return {env.states.terminals, env.states.daemon, env.events, env.output_credits, env.resolve_remote,
          env.spawn_threads};
}

// The decoded id and node of the commands that address one terminal.
struct Addressed {
  PtyRef id;
  std::optional<std::string> node;
};

Result<Addressed> id_and_node(const ArgReader& a) {
  QUARN_TRY_ASSIGN(auto id, a.pty_ref("id"));
  QUARN_TRY_ASSIGN(auto node, a.optional_text("nodeId"));
  return Addressed{std::move(id), std::move(node)};
}

// The terminal commands whose only arguments after their states are the
// id and the node.
template <class Body>
BodyResult on_addressed(CommandEnv& env, const CommandCall& call, bool with_manager, Body body) {
  ArgReader a(call);
  // The flag is false for the two write-role commands, which concern daemon sessions alone, so a
  // missing manager does not stop them.
  if (with_manager) QUARN_TRY(state_arg(a, env.states.terminals, "manager"));
  QUARN_TRY(state_arg(a, env.states.daemon, "daemon"));
  QUARN_TRY_ASSIGN(auto target, id_and_node(a));
  auto s = services_of(env);
  return status_answer(body(s, target.id, target.node));
}

Result<terminals::PtySpawnArgs> spawn_args(const CommandEnv& env, const CommandCall& call) {
  ArgReader a(call);
  QUARN_TRY(state_arg(a, env.states.terminals, "manager"));
  QUARN_TRY(state_arg(a, env.states.daemon, "daemon"));
  QUARN_TRY(state_arg(a, env.states.config, "config"));
  terminals::PtySpawnArgs args;
  QUARN_TRY_ASSIGN(args.cwd, a.optional_text("cwd"));
  QUARN_TRY_ASSIGN(args.cols, a.u16("cols"));
  QUARN_TRY_ASSIGN(args.rows, a.u16("rows"));
  ChannelRef channel;
  QUARN_TRY_ASSIGN(channel, a.channel("onData"));
  QUARN_TRY_ASSIGN(args.uuid, a.optional_text("uuid"));
  QUARN_TRY_ASSIGN(args.kind, a.optional_text("kind"));
  QUARN_TRY_ASSIGN(args.execCmd, a.optional_text("execCmd"));
  QUARN_TRY_ASSIGN(args.sshUser, a.optional_text("sshUser"));
  QUARN_TRY_ASSIGN(args.sshHost, a.optional_text("sshHost"));
  // When this is absent, on_daemon attaches to a live session from offset 0.
  QUARN_TRY_ASSIGN(args.sinceOffset, a.optional_i64("sinceOffset"));
  QUARN_TRY_ASSIGN(args.quarnId, a.optional_text("quarnId"));
  QUARN_TRY_ASSIGN(args.wingId, a.optional_text("wingId"));
  QUARN_TRY_ASSIGN(args.ringBytes, a.optional_u64("ringBytes"));
  QUARN_TRY_ASSIGN(args.nodeId, a.optional_text("nodeId"));
  // Required, since the outcome of the spawn reaches the page only in an event that carries this
  // token.
  QUARN_TRY_ASSIGN(args.spawnToken, a.text("spawnToken"));
  // Without a page there is nowhere for the shell's output to go.
  if (!env.open_channel) return fail(call.name + " is not available in this build");
  // The channel is opened last, once every argument has been decoded, so a bad one, such as a
  // missing spawnToken, leaves no open channel behind.
  args.onData = env.open_channel(channel);
  args.onDataChannel = channel.id;
  return args;
}

}  // namespace

// The shell is started on a separate thread, so null says only that this thread was started. A
// failure after that, such as an unreachable remote node, comes in the event and not here.
BodyResult pty_spawn(CommandEnv& env, const CommandCall& call) {
  QUARN_TRY_ASSIGN(auto args, spawn_args(env, call));
  return status_answer(terminals::pty_spawn(services_of(env), std::move(args)));
}

BodyResult pty_output_parsed(CommandEnv& env, const CommandCall& call) {
  ArgReader a(call);
  QUARN_TRY_ASSIGN(auto channel, a.channel("onData"));
  QUARN_TRY_ASSIGN(auto parsed, a.u64("parsed"));
  // The value counts all bytes parsed so far: after a report of 500, one of 800 means 800 in all,
  // not 1300. Without credits, or without a live binding for the channel, it has no effect and the
  // answer is still null.
  if (env.output_credits) env.output_credits->report(channel.id, parsed);
  return null_answer();
}

BodyResult pty_write(CommandEnv& env, const CommandCall& call) {
  ArgReader a(call);
  QUARN_TRY(state_arg(a, env.states.terminals, "manager"));
  QUARN_TRY(state_arg(a, env.states.daemon, "daemon"));
  QUARN_TRY_ASSIGN(auto id, a.pty_ref("id"));
  QUARN_TRY_ASSIGN(auto data, a.text("data"));
  QUARN_TRY_ASSIGN(auto node, a.optional_text("nodeId"));
  auto s = services_of(env);
  return status_answer(terminals::pty_write(s, id, data, node));
}

BodyResult pty_resize(CommandEnv& env, const CommandCall& call) {
  ArgReader a(call);
  QUARN_TRY(state_arg(a, env.states.terminals, "manager"));
  QUARN_TRY(state_arg(a, env.states.daemon, "daemon"));
  // The id is read before the size and the node: when both the id and cols are bad, the page hears
  // of the id.
  QUARN_TRY_ASSIGN(auto id, a.pty_ref("id"));
  QUARN_TRY_ASSIGN(auto cols, a.u16("cols"));
  QUARN_TRY_ASSIGN(auto rows, a.u16("rows"));
  QUARN_TRY_ASSIGN(auto node, a.optional_text("nodeId"));
  auto s = services_of(env);
  return status_answer(terminals::pty_resize(s, id, cols, rows, node));
}

BodyResult pty_kill(CommandEnv& env, const CommandCall& call) {
  return on_addressed(env, call, true, terminals::pty_kill);
}

BodyResult pty_interrupt(CommandEnv& env, const CommandCall& call) {
  return on_addressed(env, call, true, terminals::pty_interrupt);
}

// The write role exists only for daemon sessions.
BodyResult pty_take_write(CommandEnv& env, const CommandCall& call) {
  return on_addressed(env, call, false, terminals::pty_take_write);
}

BodyResult pty_release_write(CommandEnv& env, const CommandCall& call) {
  return on_addressed(env, call, false, terminals::pty_release_write);
}

BodyResult pty_kill_all(CommandEnv& env, const CommandCall& call) {
  ArgReader a(call);
  QUARN_TRY(state_arg(a, env.states.terminals, "manager"));
  QUARN_TRY(state_arg(a, env.states.daemon, "daemon"));
  auto s = services_of(env);
  terminals::pty_kill_all(s);
  return null_answer();
}

BodyResult pty_list(CommandEnv& env, const CommandCall& call) {
  ArgReader a(call);
  QUARN_TRY(state_arg(a, env.states.terminals, "manager"));
  QUARN_TRY(state_arg(a, env.states.daemon, "daemon"));
  auto s = services_of(env);
  // This is already complete JSON, so it does not go through json::write, which would quote it as
  // text.
  return CommandAnswer::json_text(terminals::pty_list_json(terminals::pty_list(s)));
}

BodyResult pty_detach(CommandEnv& env, const CommandCall& call) {
  ArgReader a(call);
  QUARN_TRY(state_arg(a, env.states.daemon, "daemon"));
  QUARN_TRY_ASSIGN(auto ids, a.text_list("ids"));
  auto s = services_of(env);
  // The whole list goes to each node's client; which node holds an id is not looked up first.
  terminals::pty_detach(s, ids);
  return null_answer();
}

BodyResult pty_foreground(CommandEnv& env, const CommandCall& call) {
  ArgReader a(call);
  QUARN_TRY(state_arg(a, env.states.terminals, "manager"));
  QUARN_TRY_ASSIGN(auto id, a.pty_ref("id"));
  auto s = services_of(env);
  // Only this machine is asked, hence no nodeId. An empty result stands alike for a shell at its
  // prompt, an ended session and a failed session list.
  auto program = terminals::pty_foreground(s, id);
  return CommandAnswer::json_text(program ? json::write(*program) : "null");
}

// The file lands on the machine that runs the terminal, so its path can
// be pasted there.
BodyResult stage_image(CommandEnv& env, const CommandCall& call) {
  ArgReader a(call);
  QUARN_TRY(state_arg(a, env.states.daemon, "daemon"));
  QUARN_TRY_ASSIGN(auto data, a.text("dataB64"));
  QUARN_TRY_ASSIGN(auto ext, a.text("ext"));
  QUARN_TRY_ASSIGN(auto node, a.optional_text("nodeId"));
  auto s = services_of(env);
  QUARN_TRY_ASSIGN(auto path, terminals::stage_image(s, std::move(data), std::move(ext), node));
  return CommandAnswer::json_text(json::write(path));
}

// How the page must quote the start-up lines of new terminals.
BodyResult term_shell_kind(CommandEnv&, const CommandCall&) {
  return CommandAnswer::json_text(json::write(default_shell_kind()));
}

// No pseudo-console library is ever loaded from beside the executable here.
BodyResult conpty_sideloaded(CommandEnv&, const CommandCall&) { return CommandAnswer::json_text("false"); }

BodyResult pty_stats(CommandEnv& env, const CommandCall& call) {
  ArgReader a(call);
  QUARN_TRY(state_arg(a, env.states.terminals, "manager"));
  // state_arg yields a pointer or an error, and an error ends the command here, before the
  // dereference below.
  QUARN_TRY_ASSIGN(SysMonitor * monitor, state_arg(a, env.states.sys_monitor, "monitor"));
  QUARN_TRY(state_arg(a, env.states.daemon, "daemon"));
  QUARN_TRY_ASSIGN(auto target, id_and_node(a));
  auto s = services_of(env);
  return CommandAnswer::json_text(json::write(terminals::pty_stats(s, *monitor, target.id, target.node)));
}

BodyResult quarn_stats(CommandEnv& env, const CommandCall& call) {
  ArgReader a(call);
  QUARN_TRY_ASSIGN(QuarnProcessMonitor * monitor, state_arg(a, env.states.app_monitor, "monitor"));
  QUARN_TRY_ASSIGN(client::DaemonState * daemon, state_arg(a, env.states.daemon, "daemon"));
  // The manager is not asked for with state_arg, so its absence does not end the command; the
  // operation then gets a null pointer.
  return CommandAnswer::json_text(json::write(terminals::quarn_stats(*monitor, daemon, env.states.terminals.get())));
}

}  // namespace quarn::app
