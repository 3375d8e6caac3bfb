#pragma once
// Chooses a request's handler by its frame tag alone.

#include "daemon/connection_context.h"
#include "daemon/server_state.h"
#include "protocol/frame_codec.h"

namespace quarn::daemon {

enum class Flow { next, stop };

using Handler = Flow (*)(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server);

// Every handler answers on the connection itself; only Shutdown stops it.
Flow dispatch_request(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server);

}  // namespace quarn::daemon
