#include "client/daemon_commands.h"

#include <limits>
#include <mutex>

#include "client/daemon_versions.h"
#include "client/local_daemon.h"
#include "client/local_supervision.h"
#include "platform/process_table.h"

namespace quarn::client {

namespace {

std::uint64_t count_live(const std::vector<protocol::SessionInfo>& sessions) {
  std::uint64_t live = 0;
  for (const auto& session : sessions) live += session.alive ? 1 : 0;
  return live;
}

// The process's start in milliseconds since the Unix epoch, from a fresh
// look at the process table.
std::optional<std::uint64_t> process_started_at(std::uint32_t pid) {
  platform::ProcessTable table;
  table.refresh();
  auto found = table.processes().find(pid);
  if (found == table.processes().end()) return std::nullopt;
  const std::uint64_t secs = found->second.start_time_secs;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return secs > kMax / 1000 ? kMax : secs * 1000;
}

}  // namespace

std::uint64_t live_session_count(DaemonClient& client) {
  auto sessions = client.list_sessions();
  return sessions ? count_live(*sessions) : 0;
}

DaemonStatus daemon_status(const DaemonState& state) {
  DaemonClientPtr client = state.get_client(kLocalNodeId);
  if (!client) return {};
  auto sessions = client->list_sessions();
  if (!sessions) return {};
  DaemonStatus status;
  status.running = true;
  status.sessionCount = count_live(*sessions);
  status.pid = client->daemon_pid();
  if (status.pid) status.startedAt = process_started_at(*status.pid);
  return status;
}

DaemonVersionInfo daemon_version_info(const DaemonState& state) {
  DaemonVersionInfo info;
  info.appVersion = kAppVersion;
  info.requiredDaemonVersion = kRequiredDaemonVersion;
  DaemonClientPtr client = state.get_client(kLocalNodeId);
  if (!client) {
    // Nothing connected is nothing to warn about.
    info.matches = true;
    return info;
  }
  info.liveSessions = live_session_count(*client);
  info.daemonVersion = client->daemon_version();
  info.matches = daemon_version_matches(info.daemonVersion);
  info.running = true;
  return info;
}

Result<DaemonStatus> daemon_restart(const NodeContext& context) {
  DaemonState& state = *context.state;
  // No other connection of "local" is made meanwhile: a reconnection, or a
  // command that needs the daemon, waits for the new one.
  auto connect_lock = state.connect_lock(kLocalNodeId);
  std::lock_guard serialised(*connect_lock);
  // Out of the registry before it is stopped, so its end reads as this
  // restart's and not as a loss to recover from.
  DaemonClientPtr old = state.get_client(kLocalNodeId);
  state.set_client(kLocalNodeId, nullptr);
  if (old) (void)old->shutdown_daemon();
  wait_daemon_exit(kRestartExitWait);
  // Held while the old daemon goes, so its connection brings the page every
  // session's end before it closes.
  old.reset();
  QUARN_TRY_ASSIGN(DaemonClientPtr client, connect_local_daemon(context.events, context.app_pid, context.local));
  DaemonStatus status;
  status.running = true;
  status.sessionCount = live_session_count(*client);
  keep_local_connected(context, client);
  // A restart after the connection was lost brings "local" back.
  if (state.status_of(kLocalNodeId) == NodeStatus::offline) {
    state.set_status(kLocalNodeId, connected_status(*client), node_info_of(*client), std::nullopt,
                     context.events.get());
  }
  return status;
}

Result<std::vector<protocol::PeerStatus>> daemon_peers(const DaemonState& state,
                                                       std::optional<std::string_view> node) {
  DaemonClientPtr client = node ? state.get_client(*node) : nullptr;
  if (!client) client = state.get_client(kLocalNodeId);
  if (!client) return fail(kDaemonNotRunning);
  return client->peers_status();
}

Result<std::vector<protocol::SessionInfo>> daemon_sessions(const DaemonState& state) {
  DaemonClientPtr client = state.get_client(kLocalNodeId);
  if (!client) return fail(kDaemonNotRunning);
  return client->list_sessions();
}

}  // namespace quarn::client
