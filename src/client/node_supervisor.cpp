/*
 * Runs one loop per node that alternates between waiting for the registered client to end and
 * replacing it. The watchdog reads the client from the shared DaemonState on every pass, so one
 * registered elsewhere is picked up, and it hands over to the back-off loop when that client is
 * closed or its stream has ended. That loop either registers a new client, and watching resumes,
 * or clears the registration, and the watchdog unmarks the node and returns.
 */
#include "client/node_supervisor.h"

#include <limits>

#include "client/daemon_versions.h"
#include "platform/thread.h"

namespace quarn::client {

namespace {

// Closes and drops whatever client the registry still holds for the node.
void close_registered(DaemonState& state, std::string_view node) {
  if (auto old = state.get_client(node)) old->close_connection();
}

}  // namespace

NodeStatus final_failure_status(ConnectFailureKind kind) {
  switch (kind) {
    case ConnectFailureKind::unauthorized: return NodeStatus::unauthorized;
    case ConnectFailureKind::versionSkewed: return NodeStatus::versionSkewed;
    case ConnectFailureKind::retryable: break;
  }
  return NodeStatus::offline;
}

void start_node_supervisor(const NodeContext& context, std::string node, RemoteTarget target) {
  std::string name = "quarn-node-sup-" + node;
  // The thread outlives this call, so it owns copies of the context, node and target. The name is
  // built beforehand because node is moved into the lambda.
  auto thread = platform::start_thread(std::move(name), "node supervision (detached)",
                                       [context, node = std::move(node), target = std::move(target)] {
                                         node_watchdog(context, node, target);
                                       });
  if (thread) thread->detach();
}

void node_watchdog(const NodeContext& context, const std::string& node, const RemoteTarget& target) {
  DaemonState& state = *context.state;
  std::uint32_t checks = 0;
  // The end of the watched connection cuts the wait for the next check
  // short, so a node that closes its connection is seen at once.
  auto cut = std::make_shared<SleepCut>();
  // Weak, so that remembering a client does not keep it alive. It also keeps the callback from
  // being registered again on each pass for the same client.
  std::weak_ptr<DaemonClient> watched;
  for (;;) {
    if (DaemonClientPtr client = state.get_client(node); client && watched.lock() != client) {
      watched = client;
      client->on_connection_end([cut] { cut->cut(); });
    }
    context.clock->sleep_or_cut(kCheckInterval, *cut);
    {
      DaemonClientPtr client = state.get_client(node);
      if (!client) break;
      if (checks < std::numeric_limits<std::uint32_t>::max()) ++checks;
      // A stream that ended, or could not be read, is as closed as one the
      // node closed: no reply can come on it.
      if (!client->is_closed() && !client->connection_ended()) continue;
    }
    report_line(context, "quarn: node " + node + " connection closed by " + std::string(kOverlayWord) +
                             " (seq=" + std::to_string(checks) + "); reconnecting");
    if (!state.begin_reconnect(node)) continue;
    state.set_status(node, NodeStatus::offline, std::nullopt, std::nullopt, context.events.get());
    state.set_status(node, NodeStatus::reconnecting, std::nullopt, std::nullopt, context.events.get());
    const bool gave_up = reconnect_with_backoff(context, node, target);
    // Comes before the break, so that begin_reconnect is paired on both outcomes.
    state.end_reconnect(node);
    if (gave_up) break;
  }
  state.unmark_supervised(node);
}

bool reconnect_with_backoff(const NodeContext& context, const std::string& node, const RemoteTarget& target) {
  DaemonState& state = *context.state;
  std::uint32_t attempt = 0;
  for (;;) {
    const std::uint32_t subsecond = context.clock->subsecond_nanos();
    context.clock->sleep_for(std::chrono::milliseconds(backoff_delay_ms(attempt, subsecond)));
    // Counted after the sleep: the first try waits with attempt 0 and is published as attempt 1.
    // The count stops at its maximum, since wrapping to 0 would start the back-off over.
    if (attempt < std::numeric_limits<std::uint32_t>::max()) ++attempt;
    state.set_status(node, NodeStatus::reconnecting, std::nullopt, attempt, context.events.get());

    auto connected = connect_remote(context, target);
    if (connected) {
      DaemonClientPtr client = std::move(*connected);
      // Done before set_client, since afterwards the registry would hand out the new client and
      // the old one could no longer be looked up here to be closed.
      close_registered(state, node);
      state.set_client(node, client);
      state.set_status(node, connected_status(*client), node_info_of(*client), std::nullopt, context.events.get());
      return false;
    }
    const ConnectFailureKind kind = connected.error().kind;
    if (kind == ConnectFailureKind::retryable) continue;
    close_registered(state, node);
    state.set_client(node, nullptr);
    state.set_status(node, final_failure_status(kind), std::nullopt, std::nullopt, context.events.get());
    return true;
  }
}

}  // namespace quarn::client
