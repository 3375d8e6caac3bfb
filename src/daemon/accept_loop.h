#pragma once
// The daemon's socket server: binds the per-user socket and serves each
// connection on its own thread.

#include <memory>
#include <string>

#include "base/result.h"
#include "daemon/server_state.h"

namespace quarn::daemon {

// At most this many connections are served at once. One more is still
// served: the connection idle longest is closed to make room for it.
inline constexpr int MAX_CONNECTIONS = 254;

// Binds `socket_path` (the caller holds the instance lock) and accepts until
// Shutdown has been seen. Fails only when the socket cannot be bound or the
// listening socket breaks; a failed accept or a connection thread that cannot
// start loses only that connection.
Status accept_loop(std::shared_ptr<ServerState> server, const std::string& socket_path);

}  // namespace quarn::daemon
