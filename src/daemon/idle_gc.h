#pragma once
// The idle thread: reaps sessions whose shell ended without their reader
// seeing it, and ends the daemon once it has had no live session for long.

#include <chrono>

#include "daemon/server_state.h"

namespace quarn::daemon {

struct IdlePolicy {
  std::chrono::milliseconds check_every{30'000};
  std::chrono::milliseconds idle_limit{900'000};
};

// The standard policy, or a shortened one when the test-only environment
// variable QUARN_TEST_IDLE_SECS holds a positive whole number of seconds:
// that is then the idle limit, checked every quarter of it. Tests use it so
// the idle exit can be seen in seconds; nothing else sets it.
IdlePolicy idle_policy_from_environment();

// Runs for the life of the daemon; ends the process itself.
[[noreturn]] void idle_gc_loop(ServerState& server, IdlePolicy policy);

void sweep_exited(SessionRegistry& registry);

}  // namespace quarn::daemon
