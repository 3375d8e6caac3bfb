#pragma once
// When the application's last window closes: on every node connection, one
// Detach naming every live session the daemon lists (from a list at most
// 750 ms old), not only those this application attached. Sessions keep
// running.

#include <vector>

#include "client/daemon_client.h"
#include "base/result.h"

namespace quarn::client {

// Detaches on each client in turn and releases it; every failure is ignored.
void detach_all_on_exit(std::vector<DaemonClientPtr> clients);

// Runs detach_all_on_exit on a thread of its own that nobody waits for: the
// application exits right after, so only the daemons reached by then hear it.
Status start_exit_detach(std::vector<DaemonClientPtr> clients);

}  // namespace quarn::client
