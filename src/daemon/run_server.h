#pragma once
// The one call from start-up into the socket server: it creates the session
// registry and the shutdown flag, starts the idle thread, binds the socket
// (the instance lock is held by then) and runs the accept loop. Its error
// text is reported by start-up as the line "quarnd: {}".

#include "common/result.h"
#include "daemon/startup.h"

namespace quarn::daemon {

Status run_server(DaemonStartup& startup);

}  // namespace quarn::daemon
