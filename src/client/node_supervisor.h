#pragma once
// Keeps a connected remote node connected: one detached thread per node
// checks the connection every 5 seconds, and at once when it ends, and,
// once it finds it closed, reconnects with jittered exponential back-off,
// publishing every step as the node's status. Only a refused key or a
// protocol mismatch ends it; so does finding the node's client removed.

#include <cstdint>
#include <string>

#include "client/node_context.h"
#include "client/remote_target.h"

namespace quarn::client {

// The fixed word of the closed-connection line, naming the overlay.
inline constexpr std::string_view kOverlayWord = "overlay";

// Starts the thread "quarn-node-sup-<node>"; a thread that cannot be
// started is not reported (the node stays marked supervised).
void start_node_supervisor(const NodeContext& context, std::string node, RemoteTarget target);

// The thread's body; returns when supervision of the node ends, having
// unmarked it.
void node_watchdog(const NodeContext& context, const std::string& node, const RemoteTarget& target);

// One reconnect loop: true when it gave up (the node's client removed),
// false once a new client is registered.
bool reconnect_with_backoff(const NodeContext& context, const std::string& node, const RemoteTarget& target);

// The status a failed connection leaves when it is final.
NodeStatus final_failure_status(ConnectFailureKind kind);

}  // namespace quarn::client
