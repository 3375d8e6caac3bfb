#include "client/local_supervision.h"

#include <algorithm>
#include <mutex>

#include "client/daemon_versions.h"
#include "platform/main_thread.h"
#include "platform/thread.h"

namespace quarn::client {

namespace {

// What a connection's end needs of the application. The registry is held
// weakly: the client holds this, and the registry holds the client.
struct EndWatch {
  NodeContext context;  // without its registry
  std::weak_ptr<DaemonState> state;
  std::weak_ptr<DaemonClient> client;
};

DaemonClientPtr connect_local_now(const NodeContext& context);

// The body of the thread that makes the new connection; it ends once
// "local" is connected again, by it or by a command.
void reconnect_local(const NodeContext& context) {
  for (std::uint32_t done = 0;; ++done) {
    context.clock->sleep_for(local_retry_delay(done));
    if (live_local_client(*context.state) || connect_local_now(context)) return;
  }
}

void start_reconnect(const NodeContext& context) {
  DaemonState& state = *context.state;
  // One reconnection at a time; the one under way serves this loss too.
  if (!state.begin_reconnect(kLocalNodeId)) return;
  auto thread = platform::start_thread("quarn-local-sup", "local daemon supervision (detached)", [context] {
    reconnect_local(context);
    context.state->end_reconnect(kLocalNodeId);
  });
  if (thread) {
    thread->detach();
    return;
  }
  // Without the thread, the next command that needs the daemon connects it.
  state.end_reconnect(kLocalNodeId);
  report_line(context, "quarn: cannot start the local daemon's reconnection: " + thread.error());
}

// On the ended connection's reader thread.
void on_local_end(const EndWatch& watch) {
  DaemonClientPtr client = watch.client.lock();
  if (!client) return;
  // Its sessions lived in that daemon: they have ended, whatever comes next.
  client->end_sessions_with_daemon();
  NodeContext context = watch.context;
  context.state = watch.state.lock();
  if (!context.state) return;
  // A restart took it out of the registry first, and a command may have
  // connected anew already: only the registered connection is a loss.
  if (!context.state->drop_client(kLocalNodeId, client.get())) return;
  context.state->set_status(kLocalNodeId, NodeStatus::offline, std::nullopt, std::nullopt, context.events.get());
  report_line(context, "quarn: the local daemon's connection ended; connecting again");
  start_reconnect(context);
}

DaemonClientPtr connect_local_now(const NodeContext& context) {
  platform::assert_off_main_thread();
  DaemonState& state = *context.state;
  auto connect_lock = state.connect_lock(kLocalNodeId);
  std::lock_guard serialised(*connect_lock);
  // Whoever held the lock before may have connected it.
  if (auto live = live_local_client(state)) return live;
  auto made = connect_local_daemon(context.events, context.app_pid, context.local);
  if (!made) {
    report_line(context, "quarn: connecting to the local daemon failed: " + made.error());
    return nullptr;
  }
  DaemonClientPtr client = std::move(*made);
  keep_local_connected(context, client);
  state.set_status(kLocalNodeId, connected_status(*client), node_info_of(*client), std::nullopt,
                   context.events.get());
  return client;
}

}  // namespace

std::chrono::milliseconds local_retry_delay(std::uint32_t done) {
  if (done == 0) return kLocalFirstRetry;
  const std::uint32_t shift = std::min<std::uint32_t>(done, 16);
  return std::min(kLocalFirstRetry * (std::int64_t{1} << shift), kLocalMaxRetry);
}

DaemonClientPtr live_local_client(const DaemonState& state) {
  DaemonClientPtr client = state.get_client(kLocalNodeId);
  return client && !client->connection_ended() ? client : nullptr;
}

void keep_local_connected(const NodeContext& context, DaemonClientPtr client) {
  DaemonState& state = *context.state;
  (void)state.mark_supervised(kLocalNodeId);
  state.set_client(kLocalNodeId, client);
  EndWatch watch{context, context.state, client};
  watch.context.state = nullptr;
  // Watched after it is registered, so an end at any moment finds it there
  // (one that came before runs this at once).
  client->on_connection_end([watch = std::move(watch)] { on_local_end(watch); });
}

DaemonClientPtr local_client_for_command(const NodeContext& context) {
  DaemonState& state = *context.state;
  if (auto live = live_local_client(state)) return live;
  // Never connected: the application runs without a daemon, as at start-up.
  if (!state.supervised(kLocalNodeId)) return state.get_client(kLocalNodeId);
  return connect_local_now(context);
}

}  // namespace quarn::client
