/*
 * Turns the page's terminal and statistics calls into calls of the operations in app/terminals,
 * and their results back into JSON. Each row of the table at the end ties a command name to an
 * argument record, a body, a place to run and the states it needs, and the body gets its record
 * already decoded. A body that works on terminals gathers the shared services, calls one operation
 * and answers its value, null, or the error. A spawn differs: its answer says only that the thread
 * started, and the outcome follows as an event that carries the spawnToken.
 */
#include "app/terminal_calls.h"

#include "app/pty/terminal_states.h"
#include "app/terminals/foreground.h"
#include "app/terminals/pty_spawn.h"
#include "app/terminals/stats_commands.h"
#include "app/terminals/terminal_ops.h"
#include "client/daemon_state.h"
#include "common/shell_choice.h"
#include "json/json.h"

namespace quarn::app {
namespace {

using Node = std::optional<std::string>;
using json::field;
using json::record;

// Both states go by the argument name "monitor", so the row decides which one is meant: pty_stats
// lists kSysMonitor, quarn_stats lists kAppMonitor.
constexpr StateArg kSysMonitor{State::sys_monitor, "monitor"};
constexpr StateArg kAppMonitor{State::app_monitor, "monitor"};

BodyResult null_answer() { return CommandAnswer::json_text("null"); }

BodyResult status_answer(Status status) {
  QUARN_TRY(status);
  return null_answer();
}

// The values fill TerminalServices by position, so their order here must follow the order there.
terminals::TerminalServices services_of(const CommandEnv& env) {
  return {env.states.terminals, env.states.daemon, env.events, env.output_credits,
          env.resolve_remote, env.spawn_threads, env.resolve_local};
}

// The terminal commands that address one terminal, and only that.
struct Addressed {
  PtyRef id;
  Node nodeId;
  static constexpr auto json_record() {
    return record("Addressed", field("id", &Addressed::id), field("nodeId", &Addressed::nodeId));
  }
};

// Op is a template argument, so each operation yields a separate function of the plain (env,
// record) shape that a table row takes, with no body written out for each.
template <Status (*Op)(terminals::TerminalServices&, const PtyRef&, const terminals::NodeId&)>
BodyResult on_addressed(CommandEnv& env, Addressed a) {
  auto s = services_of(env);
  return status_answer(Op(s, a.id, a.nodeId));
}

// The spawn's own arguments, with the number of the page's channel for its
// output, which becomes the channel itself.
struct SpawnArgs : terminals::PtySpawnArgs {
  // Holds what the page sends as onData. The inherited onData and onDataChannel are not part of
  // the record below; pty_spawn fills them from this field.
  ChannelRef channel;
  static constexpr auto json_record() {
    using A = SpawnArgs;
    return record("SpawnArgs", field("cwd", &A::cwd), field("cols", &A::cols), field("rows", &A::rows),
                  field("onData", &A::channel), field("uuid", &A::uuid), field("kind", &A::kind),
                  field("execCmd", &A::execCmd), field("sshUser", &A::sshUser), field("sshHost", &A::sshHost),
                  field("sinceOffset", &A::sinceOffset), field("quarnId", &A::quarnId),
                  field("wingId", &A::wingId), field("ringBytes", &A::ringBytes), field("nodeId", &A::nodeId),
                  field("spawnToken", &A::spawnToken));
  }
};

// Answers null once the spawn thread has started. The id and pid, or an error met later, reach the
// page in the spawn-result event.
BodyResult pty_spawn(CommandEnv& env, SpawnArgs a) {
  // Without a page there is nowhere for the shell's output to go.
  if (!env.open_channel) return fail("pty_spawn is not available in this build");
  a.onData = env.open_channel(a.channel);
  // The number has to be copied before the move: the operation takes a PtySpawnArgs, so the
  // channel field is cut off there. spawn_terminal opens the output credit under this number and
  // pty_output_parsed reports under the same one, so output sent to channel 7 is credited by
  // reports for 7.
  a.onDataChannel = a.channel.id;
  return status_answer(terminals::pty_spawn(services_of(env), std::move(a)));
}

// The page's report of how much of a binding's output its emulator has
// parsed: bytes in all.
struct ParsedArgs {
  ChannelRef onData;
  std::uint64_t parsed = 0;
  static constexpr auto json_record() {
    return record("ParsedArgs", field("onData", &ParsedArgs::onData), field("parsed", &ParsedArgs::parsed));
  }
};

BodyResult pty_output_parsed(CommandEnv& env, ParsedArgs a) {
  // The count is a running total, not a step: reports of 4096 and then 10000 mean 10000 bytes, not
  // 14096. A channel without a live binding is ignored, as is any report when there are no
  // credits; the answer is null all the same.
  if (env.output_credits) env.output_credits->report(a.onData.id, a.parsed);
  return null_answer();
}

struct WriteArgs {
  PtyRef id;
  std::string data;
  Node nodeId;
  static constexpr auto json_record() {
    return record("WriteArgs", field("id", &WriteArgs::id), field("data", &WriteArgs::data),
                  field("nodeId", &WriteArgs::nodeId));
  }
};

BodyResult pty_write(CommandEnv& env, WriteArgs a) {
  auto s = services_of(env);
  return status_answer(terminals::pty_write(s, a.id, a.data, a.nodeId));
}

struct ResizeArgs {
  PtyRef id;
  std::uint16_t cols = 0, rows = 0;
  Node nodeId;
  static constexpr auto json_record() {
    using A = ResizeArgs;
    return record("ResizeArgs", field("id", &A::id), field("cols", &A::cols), field("rows", &A::rows),
                  field("nodeId", &A::nodeId));
  }
};

BodyResult pty_resize(CommandEnv& env, ResizeArgs a) {
  auto s = services_of(env);
  return status_answer(terminals::pty_resize(s, a.id, a.cols, a.rows, a.nodeId));
}

BodyResult pty_kill_all(CommandEnv& env, NoArgs) {
  auto s = services_of(env);
  terminals::pty_kill_all(s);
  return null_answer();
}

BodyResult pty_list(CommandEnv& env, NoArgs) {
  auto s = services_of(env);
  // The text is a finished JSON array; json::write would turn it into one quoted string.
  return CommandAnswer::json_text(terminals::pty_list_json(terminals::pty_list(s)));
}

struct DetachArgs {
  std::vector<std::string> ids;
  static constexpr auto json_record() { return record("DetachArgs", field("ids", &DetachArgs::ids)); }
};

BodyResult pty_detach(CommandEnv& env, DetachArgs a) {
  auto s = services_of(env);
  terminals::pty_detach(s, a.ids);
  return null_answer();
}

// There is no node id because the lookup covers only this machine's daemon and the in-process
// terminals.
struct IdArgs {
  PtyRef id;
  static constexpr auto json_record() { return record("IdArgs", field("id", &IdArgs::id)); }
};

BodyResult pty_foreground(CommandEnv& env, IdArgs a) {
  auto s = services_of(env);
  auto program = terminals::pty_foreground(s, a.id);
  // Null covers more than a shell at its prompt: an ended session or a failed session list gives
  // it too.
  return CommandAnswer::json_text(program ? json::write(*program) : "null");
}

struct StageArgs {
  std::string dataB64, ext;
  Node nodeId;
  static constexpr auto json_record() {
    return record("StageArgs", field("dataB64", &StageArgs::dataB64), field("ext", &StageArgs::ext),
                  field("nodeId", &StageArgs::nodeId));
  }
};

// The file lands on the machine that runs the terminal, so its path can
// be pasted there.
BodyResult stage_image(CommandEnv& env, StageArgs a) {
  auto s = services_of(env);
  QUARN_TRY_ASSIGN(auto path, terminals::stage_image(s, std::move(a.dataB64), std::move(a.ext), a.nodeId));
  return CommandAnswer::json_text(json::write(path));
}

// How the page must quote the start-up lines of new terminals.
BodyResult term_shell_kind(CommandEnv&, NoArgs) { return CommandAnswer::json_text(json::write(default_shell_kind())); }

// No pseudo-console library is ever loaded from beside the executable here.
BodyResult conpty_sideloaded(CommandEnv&, NoArgs) { return CommandAnswer::json_text("false"); }

BodyResult pty_stats(CommandEnv& env, Addressed a) {
  auto s = services_of(env);
  // The monitor is dereferenced without a test here, so the body relies on kSysMonitor in its row.
  return CommandAnswer::json_text(json::write(terminals::pty_stats(s, *env.states.sys_monitor, a.id, a.nodeId)));
}

BodyResult quarn_stats(CommandEnv& env, NoArgs) {
  return CommandAnswer::json_text(
      json::write(terminals::quarn_stats(*env.states.app_monitor, env.states.daemon.get())));
}

// A body that may wait belongs on a task, where it holds only its own thread. pty_spawn can run
// here because its slow part, reaching a daemon or starting a shell, happens on a thread of its
// own.
constexpr CommandRow kTerminalRows[] = {
    declare<SpawnArgs, pty_spawn>("pty_spawn", Runs::here, {kManager, kDaemon, kConfig}),
    declare<WriteArgs, pty_write>("pty_write", Runs::task, {kManager, kDaemon}),
    // It only counts: nothing in it waits.
    declare<ParsedArgs, pty_output_parsed>("pty_output_parsed", Runs::here),
    declare<ResizeArgs, pty_resize>("pty_resize", Runs::task, {kManager, kDaemon}),
    declare<Addressed, on_addressed<terminals::pty_kill>>("pty_kill", Runs::task, {kManager, kDaemon}),
    declare<NoArgs, pty_kill_all>("pty_kill_all", Runs::task, {kManager, kDaemon}),
    declare<NoArgs, pty_list>("pty_list", Runs::task, {kManager, kDaemon}),
    declare<DetachArgs, pty_detach>("pty_detach", Runs::task, {kDaemon}),
    declare<Addressed, on_addressed<terminals::pty_interrupt>>("pty_interrupt", Runs::task, {kManager, kDaemon}),
    // The write role exists only for daemon sessions.
    declare<Addressed, on_addressed<terminals::pty_take_write>>("pty_take_write", Runs::task, {kDaemon}),
    declare<Addressed, on_addressed<terminals::pty_release_write>>("pty_release_write", Runs::task, {kDaemon}),
    // It may wait for the daemon's session list.
    declare<IdArgs, pty_foreground>("pty_foreground", Runs::task, {kManager}),
    declare<StageArgs, stage_image>("stage_image", Runs::task, {kDaemon}),
    // It looks for the shell on the file system.
    declare<NoArgs, term_shell_kind>("term_shell_kind", Runs::task),
    declare<NoArgs, conpty_sideloaded>("conpty_sideloaded", Runs::here),
    declare<Addressed, pty_stats>("pty_stats", Runs::task, {kManager, kSysMonitor, kDaemon}),
    // It reads the whole process table.
    declare<NoArgs, quarn_stats>("quarn_stats", Runs::task, {kAppMonitor, kDaemon}),
};

}  // namespace

std::span<const CommandRow> terminal_commands() { return kTerminalRows; }

}  // namespace quarn::app
