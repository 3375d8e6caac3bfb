/*
 * Ends the process on a shutdown flag or after a long enough stretch without live sessions. Each
 * round of the loop sleeps, looks at the flag, sweeps exited shells and only then counts the
 * living, so a shell that has just ended does not hold up the idle clock.
 */
#include "daemon/idle_gc.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "daemon/session_lifecycle.h"
#include "platform/process_lifetime.h"

namespace quarn::daemon {

IdlePolicy idle_policy_from_environment() {
  IdlePolicy policy;
  const char* text = std::getenv("QUARN_TEST_IDLE_SECS");
  if (text == nullptr) return policy;
  unsigned secs = 0;
  auto [end, ec] = std::from_chars(text, text + std::strlen(text), secs);
  // Trailing text such as "8s" is refused as a whole. A plain 8 gives a limit of 8 seconds,
  // checked every 2000 ms.
  if (ec != std::errc() || *end != '\0' || secs == 0 || secs > 86'400) return policy;
  policy.idle_limit = std::chrono::seconds(secs);
  policy.check_every = std::chrono::milliseconds(secs * 250);
  return policy;
}

void sweep_exited(SessionRegistry& registry) {
  for (auto& [uuid, session] : registry.snapshot()) {
    if (!session->is_alive()) continue;
    if (auto code = session->poll_exit()) {
      platform::unregister_process_group(session->child_pid());
      on_session_exit(registry, uuid, *session, *code);
    }
  }
}

void idle_gc_loop(ServerState& server, IdlePolicy policy) {
  std::optional<std::chrono::steady_clock::time_point> idle_since;
  for (;;) {
    std::this_thread::sleep_for(policy.check_every);
    if (server.shutdown->is_set()) server.exit_process(0);
    sweep_exited(*server.registry);
    if (server.registry->count_alive() > 0) {
      idle_since.reset();
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    // The clock starts at the first check that finds no live session, not when the last one ended.
    if (!idle_since) idle_since = now;
    if (now - *idle_since >= policy.idle_limit) server.exit_process(0);
  }
}

}  // namespace quarn::daemon
