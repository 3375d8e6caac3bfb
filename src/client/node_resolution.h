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
#include "config/config_manager.h"

namespace quarn::client {

inline constexpr const char* kNodeNotConnected = "remote file browsing requires a connected node";

// None for an unknown node, a node that is not remote or has no endpoint id,
// and a failed connection; only the last leaves a status. A caller that
// waited for another caller's connection of the node gets its outcome: the
// client, or none without a dial of its own when that connection failed.
// `asked` is when the caller asked (now when none).
DaemonClientPtr resolve_node_client(const NodeContext& context, config::ConfigManager& config,
                                    std::optional<std::string_view> node,
                                    std::optional<DaemonState::Clock::time_point> asked = std::nullopt);

// The same, with none turned into kNodeNotConnected (also for "local").
Result<DaemonClientPtr> require_node_client(const NodeContext& context, config::ConfigManager& config,
                                            std::optional<std::string_view> node);

// The target of a configured node, when it is a remote node with an
// endpoint id; `default_relay` gives the relay of a node that names none.
std::optional<RemoteTarget> remote_target_of(const config::NodeConfig& node,
                                             const std::function<std::string()>& default_relay);

}  // namespace quarn::client
