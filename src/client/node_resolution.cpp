#include "client/node_resolution.h"

#include <mutex>

#include "client/daemon_versions.h"
#include "client/node_supervisor.h"
#include "platform/main_thread.h"

namespace quarn::client {

namespace {

// A registered client is the answer while its connection lives; one whose
// connection has ended stays registered for its supervisor to replace, and
// until then the node has no usable client.
Result<DaemonClientPtr> usable(DaemonClientPtr client) {
  if (client->connection_ended() || client->is_closed()) return fail(kNodeConnectionEnded);
  return client;
}

}  // namespace

Result<DaemonClientPtr> reach_node_client(const NodeContext& context, const NodeLookup& lookup,
                                          std::optional<std::string_view> node,
                                          std::optional<DaemonState::Clock::time_point> asked_at) {
  // It may dial the node, for up to the dial's time limit.
  platform::assert_off_main_thread();
  const auto asked = asked_at.value_or(DaemonState::Clock::now());
  DaemonState& state = *context.state;
  const std::string_view id = node.value_or(kLocalNodeId);
  if (id == kLocalNodeId) {
    if (auto client = state.get_client(kLocalNodeId)) return client;
    return fail(kLocalDaemonNotConnected);
  }

  auto target = lookup(id);
  if (!target) return fail(kNotARemoteNode);

  if (auto client = state.get_client(id)) return usable(std::move(client));
  auto connect_lock = state.connect_lock(id);
  std::lock_guard serialised(*connect_lock);
  // Another caller may have connected the node while this one waited, or
  // failed to: a caller that waited for a failed dial shares its failure.
  if (auto client = state.get_client(id)) return usable(std::move(client));
  if (auto failed = state.dial_failed_since(id, asked)) return fail(std::move(*failed));

  state.set_status(id, NodeStatus::connecting, std::nullopt, std::nullopt, context.events.get());
  auto connected = connect_remote(context, *target);
  if (!connected) {
    state.set_status(id, final_failure_status(connected.error().kind), std::nullopt, std::nullopt,
                     context.events.get());
    std::string reason = std::move(connected).error().text;
    state.note_dial_failure(id, DaemonState::Clock::now(), reason);
    return fail(std::move(reason));
  }
  DaemonClientPtr client = std::move(*connected);
  state.set_client(id, client);
  state.set_status(id, connected_status(*client), node_info_of(*client), std::nullopt, context.events.get());
  if (state.mark_supervised(id)) start_node_supervisor(context, std::string(id), *target);
  return client;
}

DaemonClientPtr resolve_node_client(const NodeContext& context, const NodeLookup& lookup,
                                    std::optional<std::string_view> node,
                                    std::optional<DaemonState::Clock::time_point> asked) {
  auto reached = reach_node_client(context, lookup, node, asked);
  return reached ? *reached : nullptr;
}

Result<DaemonClientPtr> require_node_client(const NodeContext& context, const NodeLookup& lookup,
                                            std::optional<std::string_view> node) {
  if (auto client = resolve_node_client(context, lookup, node)) return client;
  return fail(kNodeNotConnected);
}

}  // namespace quarn::client
