#pragma once
// Chooses a request's handler by its frame tag alone.

#include "daemon/connection_context.h"
#include "daemon/server_state.h"
#include "protocol/frame_codec.h"
#include "protocol/message_table.h"

namespace quarn::daemon {

enum class Flow { next, stop };

using Handler = Flow (*)(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server);

// Every handler answers on the connection itself; only Shutdown stops it.
Flow dispatch_request(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server);

// The handler of each request of the session family (message_table.h) is
// named by its tag and defined beside the work it does; the file family is
// the file service's.
template <protocol::FrameTag Tag>
Flow handle(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server);

#define QUARN_SESSION_HANDLER(name, byte, record, codec) \
  template <>                                            \
  Flow handle<protocol::FrameTag::name>(const protocol::Frame&, const ConnectionContext&, ServerState&);
QUARN_SESSION_REQUESTS(QUARN_SESSION_HANDLER)
#undef QUARN_SESSION_HANDLER

}  // namespace quarn::daemon
