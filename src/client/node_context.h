#pragma once
// What node resolution, the daemon commands, the version check and the node
// supervisors share: the application's handle (its event sink), its process
// id, the registry, and the ways to reach daemons. Everything is held by
// shared ownership, so a detached supervisor keeps what it uses alive.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "client/daemon_state.h"
#include "client/front_end.h"
#include "client/local_daemon.h"
#include "client/node_connector.h"
#include "client/supervision_clock.h"

namespace quarn::client {

struct NodeContext {
  EventSinkPtr events;
  std::uint32_t app_pid = 0;
  std::shared_ptr<DaemonState> state;
  std::shared_ptr<NodeConnector> connector;
  std::shared_ptr<SupervisionClock> clock = system_supervision_clock();
  LocalConnectOptions local;
  // Receives the lines meant for standard error; none writes them there.
  std::function<void(std::string_view)> diagnostics;
};

// One connection attempt through the context's connector; without one, a
// retryable failure.
RemoteConnection connect_remote(const NodeContext& context, const RemoteTarget& target);

// One line to the context's diagnostics.
void report_line(const NodeContext& context, std::string_view line);

}  // namespace quarn::client
