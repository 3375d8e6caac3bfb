/*
 * Declares the ten session request handlers under one signature, so that a caller can treat them
 * alike. Each gets the request's frame, the connection it came from and the state the connections
 * share, and returns a Flow; the Spawn handler, for one, returns Flow::next even after an error
 * reply.
 */
#pragma once
// The request handlers of sessions: start, join, type, size, leave, end, and
// the write role.

#include "daemon/dispatch.h"

namespace quarn::daemon {

Flow handle_spawn(const protocol::Frame&, const ConnectionContext&, ServerState&);
Flow handle_attach(const protocol::Frame&, const ConnectionContext&, ServerState&);
Flow handle_input(const protocol::Frame&, const ConnectionContext&, ServerState&);
Flow handle_resize(const protocol::Frame&, const ConnectionContext&, ServerState&);
Flow handle_detach(const protocol::Frame&, const ConnectionContext&, ServerState&);
Flow handle_take_write(const protocol::Frame&, const ConnectionContext&, ServerState&);
Flow handle_release_write(const protocol::Frame&, const ConnectionContext&, ServerState&);
Flow handle_kill(const protocol::Frame&, const ConnectionContext&, ServerState&);
Flow handle_kill_all(const protocol::Frame&, const ConnectionContext&, ServerState&);
Flow handle_shutdown(const protocol::Frame&, const ConnectionContext&, ServerState&);

}  // namespace quarn::daemon
