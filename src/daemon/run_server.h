#pragma once
// The one call from start-up into the socket server: it creates the session
// registry and the shutdown flag, starts the idle thread, binds the socket
// (the instance lock is held by then) and runs the accept loop. Its error
// text is reported by start-up as the line "quarnd: {}".

#include "base/result.h"
#include <memory>
#include <string>

#include "daemon/server_state.h"
#include "daemon/startup.h"

namespace quarn::daemon {

Status run_server(DaemonStartup& startup);

// The state a server of this process starts with: its epoch, pid, machine
// facts, spawner and orderly exit. A node serves the same state over the
// overlay.
std::shared_ptr<ServerState> make_server_state(const std::string& epoch);

}  // namespace quarn::daemon
