#pragma once
// Keeps this machine's daemon connected once the application has reached
// it. A connection that ends (an idle exit, a crash, a kill) is noticed at
// once: the page hears that each of its sessions ended with the daemon,
// "local" reads offline, and a new connection, starting a daemon when none
// runs, is made on a thread of its own with a bounded back-off, or at once
// when a command needs one. A start-up that reached no daemon leaves the
// application without one, as before.

#include <chrono>
#include <cstdint>

#include "client/node_context.h"

namespace quarn::client {

// The waits before the attempts of one reconnection: the first one soon,
// then doubling up to the bound.
inline constexpr std::chrono::milliseconds kLocalFirstRetry{100};
inline constexpr std::chrono::milliseconds kLocalMaxRetry{30'000};
std::chrono::milliseconds local_retry_delay(std::uint32_t done);

// Registers `client` as "local" and watches its connection from now on.
void keep_local_connected(const NodeContext& context, DaemonClientPtr client);

// The local client for a command that needs one: the registered one while
// its connection lives; else, once "local" is kept connected, one
// connected now (or the one a reconnection under way makes). None when
// none can be had; then, as before, a terminal runs in the application.
DaemonClientPtr local_client_for_command(const NodeContext& context);

// The registered local client while its connection lives, else none.
DaemonClientPtr live_local_client(const DaemonState& state);

}  // namespace quarn::client
