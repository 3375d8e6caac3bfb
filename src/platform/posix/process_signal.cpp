#include "platform/process_signal.h"

#include <signal.h>
#include <sys/types.h>

#include <limits>

namespace quarn::platform {
namespace {

// 0 would name our own group, and an id past the pid range would turn into
// a negative one, which names a group.
bool signalable(std::uint32_t pid) { return pid != 0 && pid <= static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()); }

}  // namespace

void hang_up_group(std::uint32_t pgid) {
  if (!signalable(pgid)) return;
  (void)::kill(-static_cast<pid_t>(pgid), SIGHUP);
}

bool kill_process(std::uint32_t pid) {
  if (!signalable(pid)) return false;
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

}  // namespace quarn::platform
