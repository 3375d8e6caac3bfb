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

// None for a node the lookup gives no target and for a failed connection;
// only the latter leaves a status. A caller that waited for another
// caller's connection of the node gets its outcome: the client, or none
// without a dial of its own when that connection failed. `asked` is when
// the caller asked (now when none).
DaemonClientPtr resolve_node_client(const NodeContext& context, const NodeLookup& lookup,
                                    std::optional<std::string_view> node,
                                    std::optional<DaemonState::Clock::time_point> asked = std::nullopt);

// The same, with none turned into kNodeNotConnected (also for "local").
Result<DaemonClientPtr> require_node_client(const NodeContext& context, const NodeLookup& lookup,
                                            std::optional<std::string_view> node);

}  // namespace quarn::client
