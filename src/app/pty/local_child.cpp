/*
 * Each call here holds one lock while it polls, signals or ends the shell, so no other call can
 * reap it between the check and the signal.
 */
#include "app/pty/local_child.h"

#include "platform/process_signal.h"

namespace quarn::app {

std::optional<int> LocalChild::ended() {
  std::lock_guard lock(mutex_);
  auto code = child_.try_wait();
  if (!code) return std::nullopt;
  return *code;
}

void LocalChild::hang_up() {
  std::lock_guard lock(mutex_);
  auto code = child_.try_wait();
  if (code && !*code && child_.pid() > 0) platform::hang_up_group(static_cast<std::uint32_t>(child_.pid()));
}

void LocalChild::terminate() {
  std::lock_guard lock(mutex_);
  (void)child_.terminate();
}

}  // namespace quarn::app
