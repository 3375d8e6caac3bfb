#pragma once
// How a session's output and events reach each connection that watches it,
// each at its own pace, so that no connection ever holds up the shell, the
// other watchers or any request. The reader hands each run to every live
// sink without waiting. A sink whose connection has no room falls behind:
// its connection's writer thread sends it the rest from the ring as room
// comes, and it is live again once it has caught up. A sink that fell
// behind by more than the ring holds is told so by an Attached of id 0
// whose fromOffset and toOffset say where its output goes on and whose
// droppedBytes count the gap, so nothing is dropped in silence.

#include <cstdint>
#include <memory>
#include <vector>

#include "daemon/connection_context.h"
#include "daemon/session.h"

namespace quarn::daemon {

// Adds this connection as a live sink from the output's current end,
// unless it already is one.
void add_sink(Session& session, const ConnectionContext& ctx);
void remove_sinks_of(Session& session, std::uint64_t sink_id);

// The reader thread, under the ring lock: the run just appended, which
// began at offset `from` and ends at `to`.
void deliver_output(Session& session, const std::shared_ptr<const FrameRun>& run, std::uint64_t from,
                    std::uint64_t to);

enum class SessionEvent { writer, exit };
// WriterChanged or Exited to every sink. A sink with output still to get
// has its Exited after that output; an event its connection has no room
// for follows once the sink has caught up.
void broadcast_event(Session& session, const protocol::OutFrame& frame, SessionEvent kind);

// The first half of an Attach, under the ring lock the caller holds: this
// connection's sink (added when missing) takes no output until its reply is
// queued; then `replay` goes first and the output after `to` follows.
void hold_sink(Session& session, const ConnectionContext& ctx, std::uint64_t to, std::vector<std::uint8_t> replay);
// The second half, once the reply is queued: the replay and what came
// since follow as the connection has room. Without any lock of the session.
void release_sink(Session& session, std::uint64_t sink_id);

}  // namespace quarn::daemon
