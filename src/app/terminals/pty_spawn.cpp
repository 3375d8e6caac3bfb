#include "app/terminals/pty_spawn.h"

#include "client/node_resolution.h"
#include "common/uuid.h"

namespace quarn::app::terminals {
namespace {

bool names_this_machine(const std::optional<std::string>& node) {
  return !node || *node == client::kLocalNodeId;
}

client::DaemonClientPtr local_client(TerminalServices& s) {
  if (s.resolve_local) return s.resolve_local();
  return s.daemon ? s.daemon->get_client(client::kLocalNodeId) : nullptr;
}

// This machine's daemon, or none (the shell then runs here); a remote
// node's client, or the text saying why there is none: a shell on this
// machine must never stand in for a remote node's.
Result<client::DaemonClientPtr> client_for(TerminalServices& s, const std::optional<std::string>& node) {
  if (names_this_machine(node)) return local_client(s);
  if (!s.resolve_remote) return fail(client::unreachable_node_text(*node));
  QUARN_TRY_ASSIGN(auto client, s.resolve_remote(*node));
  if (!client) return fail(client::unreachable_node_text(*node));
  return client;
}

bool begins_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The session of the feather's UUID text, byte for byte, when it is alive.
bool listed_alive(client::DaemonClient& c, const std::string& uuid) {
  auto sessions = c.list_sessions();
  if (!sessions) return false;  // a failed list is as good as an empty one
  for (const auto& session : *sessions) {
    if (session.uuid == uuid && session.alive) return true;
  }
  return false;
}

Result<PtySpawned> on_daemon(client::DaemonClient& c, const PtySpawnArgs& a,
                             std::shared_ptr<client::OutputCredit> credit) {
  if (!a.uuid) return fail(kNeedsFeatherUuid);
  const std::string kind = a.kind.value_or("term");
  auto uuid = parse_uuid(*a.uuid);
  if (!uuid) return fail(kInvalidFeatherUuid);
  // Registered before any request, so the replay and the first output that
  // follow an Attach or a Spawn always find their channel.
  c.add_output_channel(*uuid, a.onData, std::move(credit), a.cols, a.rows);

  if (listed_alive(c, *a.uuid)) {
    protocol::Attach attach;
    attach.id = c.next_request_id();
    attach.uuid = *a.uuid;
    attach.sinceOffset = a.sinceOffset.value_or(0);
    attach.cols = a.cols;
    attach.rows = a.rows;
    auto attached = c.attach_session(attach);
    if (attached) {
      return PtySpawned{*a.uuid,          attached->shellPid,     true, attached->epoch, attached->reset,
                        attached->droppedBytes, attached->fromOffset};
    }
    // The session ended between the list and the Attach: spawn it anew.
    if (!begins_with(attached.error(), "nosession")) return fail(std::move(attached).error());
  }

  protocol::Spawn spawn;
  spawn.id = c.next_request_id();
  spawn.uuid = *a.uuid;
  spawn.kind = kind;
  spawn.cwd = a.cwd;
  spawn.cols = a.cols;
  spawn.rows = a.rows;
  spawn.shell = std::nullopt;  // the daemon chooses the shell
  spawn.sshUser = a.sshUser;
  spawn.sshHost = a.sshHost;
  spawn.execCmd = a.execCmd;
  spawn.ringBytes = a.ringBytes;
  spawn.quarnId = a.quarnId;
  spawn.wingId = a.wingId;
  QUARN_TRY_ASSIGN(auto spawned, c.spawn_session(spawn));
  return PtySpawned{spawned.uuid, spawned.shellPid, spawned.reused, c.daemon_epoch(), false, 0, 0};
}

}  // namespace

void json_write(json::Writer& w, const PtySpawned& s) {
  w.begin_object();
  w.key("id");
  if (const auto* number = std::get_if<std::uint64_t>(&s.id)) {
    w.u64(*number);
  } else {
    w.string(std::get<std::string>(s.id));
  }
  w.key("pid");
  if (s.pid) {
    w.u64(*s.pid);
  } else {
    w.null();
  }
  w.key("reused");
  w.boolean(s.reused);
  w.key("epoch");
  if (s.epoch) {
    w.string(*s.epoch);
  } else {
    w.null();
  }
  w.key("reset");
  w.boolean(s.reset);
  w.key("droppedBytes");
  w.u64(s.droppedBytes);
  w.key("fromOffset");
  w.u64(s.fromOffset);
  w.end_object();
}

Result<PtySpawned> spawn_terminal(TerminalServices& s, const PtySpawnArgs& a) {
  auto credit = s.credits ? s.credits->open(a.onDataChannel) : nullptr;
  QUARN_TRY_ASSIGN(auto c, client_for(s, a.nodeId));
  if (c) {
    auto spawned = on_daemon(*c, a, credit);
    // This machine's daemon ended under the spawn (an idle exit at that very
    // moment): the spawn goes to the daemon that takes its place, once.
    if (!spawned && c->connection_ended() && names_this_machine(a.nodeId)) {
      if (auto fresh = local_client(s); fresh && fresh != c) return on_daemon(*fresh, a, std::move(credit));
    }
    return spawned;
  }
  if (!s.manager) return fail(kTerminalNotFound);
  QUARN_TRY_ASSIGN(auto local, s.manager->spawn_local_session(s.events, a.cwd, a.cols, a.rows, a.onData,
                                                                   std::move(credit)));
  return PtySpawned{local.id, local.pid, false, std::nullopt, false, 0, 0};
}

void emit_spawn_result(client::EventSink* events, const std::string& token, Result<PtySpawned> outcome) {
  if (!events) return;
  SpawnResult result;
  result.token = token;
  if (outcome) {
    result.spawned = std::move(*outcome);
  } else {
    result.error = std::move(outcome).error();
  }
  events->emit(kSpawnResultEvent, json::write(result));
}

Status pty_spawn(TerminalServices services, PtySpawnArgs args) {
  if (!services.spawn_threads) return fail("spawn pty thread: no owner for the thread");
  auto owner = services.spawn_threads;
  // The thread must not hold its own owner: the services it takes leave
  // the set behind.
  services.spawn_threads = nullptr;
  Status started = owner->start("quarn-pty-spawn", [s = std::move(services), a = std::move(args)]() mutable {
    auto outcome = spawn_terminal(s, a);
    emit_spawn_result(s.events.get(), a.spawnToken, std::move(outcome));
  });
  if (!started) return fail("spawn pty thread: " + started.error());
  return {};
}

}  // namespace quarn::app::terminals
