#pragma once
// One client connection over any byte stream: the handshake, the frame loop
// with its dispatch, and the writer thread that alone writes to the stream.
// The local socket is one transport; an overlay stream is another, whose
// peer key is the connection's writer identity.

#include <chrono>
#include <functional>
#include <optional>

#include "daemon/connection_context.h"
#include "daemon/server_state.h"
#include "protocol/byte_stream.h"

namespace quarn::daemon {

struct ConnectionStreams {
  protocol::InputStream& in;
  protocol::OutputStream& out;
  // Ends the transport in both directions, waking a write blocked on a peer
  // that stopped reading.
  std::function<void()> abort;
  // Told of every frame the peer sends, so the transport knows which of its
  // connections is idle; none where nothing asks.
  std::function<void()> heard;
};

// Serves the connection until the peer leaves, a frame fails to read, the
// handshake fails or a Shutdown is served. Returns once the writer has
// written what was queued (or the peer stopped taking it).
// `sink_id` comes from next_sink_id() in the order connections were accepted.
void serve_connection(ConnectionStreams streams, ServerState& server, std::uint64_t sink_id,
                      std::optional<WriterIdentity> identity);

// How long a new connection has to complete its handshake before it is cut,
// so silent connections cannot hold every place.
inline constexpr std::chrono::milliseconds HELLO_LIMIT{5000};

// False when the handshake failed; its error reply is queued.
bool handle_hello(protocol::InputStream& in, const ConnectionContext& ctx, ServerState& server);

}  // namespace quarn::daemon
