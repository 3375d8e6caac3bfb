#pragma once
// Turns a node id into a usable daemon client: "local" (or no id) is the
// registered local client; a configured remote node is connected once on
// the caller's thread on first use, then supervised.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "client/node_context.h"
#include "client/remote_target.h"

namespace quarn::client {

inline constexpr const char* kNodeNotConnected = "remote file browsing requires a connected node";

// The target of a node that is not "local": none for an unknown node and
// for one that is not remote or has no endpoint id. The application's
// lookup reads the configured node list (remote/connect/configured_nodes.h).
using NodeLookup = std::function<std::optional<RemoteTarget>(std::string_view node)>;

// What a terminal on a node without a client says: "node <name> cannot be
// reached", and why when that is known.
inline std::string unreachable_node_text(std::string_view name, std::string_view reason = {}) {
  std::string text = "node " + std::string(name) + " cannot be reached";
  if (!reason.empty()) text += ": " + std::string(reason);
  return text;
}

inline constexpr const char* kNotARemoteNode = "it is not a paired remote node";
inline constexpr const char* kLocalDaemonNotConnected = "the local daemon is not connected";
inline constexpr const char* kNodeConnectionEnded = "its connection has ended; connecting again";

// The node's client, or why there is none: kNotARemoteNode for a node the
// lookup gives no target, the dial's text for a failed connection (only
// that leaves a status), kNodeConnectionEnded at once, without a dial, for
// a node whose registered client's connection has ended (its supervisor
// connects it again), kLocalDaemonNotConnected. A caller that waited for
// another caller's connection of the node gets its outcome: the client, or
// that dial's failure without a dial of its own. `asked` is when the caller
// asked (now when none).
Result<DaemonClientPtr> reach_node_client(const NodeContext& context, const NodeLookup& lookup,
                                          std::optional<std::string_view> node,
                                          std::optional<DaemonState::Clock::time_point> asked = std::nullopt);

// The same, with none for every failure.
DaemonClientPtr resolve_node_client(const NodeContext& context, const NodeLookup& lookup,
                                    std::optional<std::string_view> node,
                                    std::optional<DaemonState::Clock::time_point> asked = std::nullopt);

// The same, with none turned into kNodeNotConnected (also for "local").
Result<DaemonClientPtr> require_node_client(const NodeContext& context, const NodeLookup& lookup,
                                            std::optional<std::string_view> node);

}  // namespace quarn::client
