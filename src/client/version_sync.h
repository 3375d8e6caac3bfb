#pragma once
// The start-up check of the local daemon's version: a daemon of another
// version is restarted when no live session would be lost, and otherwise
// left running with "local" marked mismatched until the user agrees to a
// restart.

#include "client/node_context.h"

namespace quarn::client {

// Runs version_sync_thread on an unnamed, detached thread when the client's
// daemon is not of the required version; true when it started one, a
// failure when the thread could not be started.
Result<bool> start_version_check(const NodeContext& context, DaemonClientPtr local);

void version_sync_thread(const NodeContext& context, const DaemonClientPtr& local);

}  // namespace quarn::client
