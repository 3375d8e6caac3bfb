#include "client/node_resolution.h"

#include <mutex>

#include "client/daemon_versions.h"
#include "client/node_supervisor.h"

namespace quarn::client {

DaemonClientPtr resolve_node_client(const NodeContext& context, const NodeLookup& lookup,
                                    std::optional<std::string_view> node) {
  DaemonState& state = *context.state;
  const std::string_view id = node.value_or(kLocalNodeId);
  if (id == kLocalNodeId) return state.get_client(kLocalNodeId);

  auto target = lookup(id);
  if (!target) return nullptr;

  if (auto client = state.get_client(id)) return client;
  auto connect_lock = state.connect_lock(id);
  std::lock_guard serialised(*connect_lock);
  // Another caller may have connected the node while this one waited.
  if (auto client = state.get_client(id)) return client;

  state.set_status(id, NodeStatus::connecting, std::nullopt, std::nullopt, context.events.get());
  auto connected = connect_remote(context, *target);
  if (!connected) {
    state.set_status(id, final_failure_status(connected.error().kind), std::nullopt, std::nullopt,
                     context.events.get());
    return nullptr;
  }
  DaemonClientPtr client = std::move(*connected);
  state.set_client(id, client);
  state.set_status(id, connected_status(*client), node_info_of(*client), std::nullopt, context.events.get());
  if (state.mark_supervised(id)) start_node_supervisor(context, std::string(id), *target);
  return client;
}

Result<DaemonClientPtr> require_node_client(const NodeContext& context, const NodeLookup& lookup,
                                            std::optional<std::string_view> node) {
  if (auto client = resolve_node_client(context, lookup, node)) return client;
  return fail(kNodeNotConnected);
}

}  // namespace quarn::client
