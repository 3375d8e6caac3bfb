#pragma once
// The read-only answers and the file service as dispatch handlers: List,
// PeersStatus and every file request.

#include "daemon/dispatch.h"

namespace quarn::daemon {

Flow handle_list(const protocol::Frame&, const ConnectionContext&, ServerState&);
Flow handle_peers_status(const protocol::Frame&, const ConnectionContext&, ServerState&);
Flow handle_file_request(const protocol::Frame&, const ConnectionContext&, ServerState&);

}  // namespace quarn::daemon
