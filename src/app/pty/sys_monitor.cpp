/*
 * Asks the tree monitor for a single root, the shell, and returns that root's sums under the
 * shell's own pid.
 */
#include "app/pty/sys_monitor.h"

namespace quarn::app {

std::optional<ProcessUsage> SysMonitor::shell_tree_usage(std::uint32_t shell_pid, Clock::time_point now) {
  const std::uint32_t roots[] = {shell_pid};
  auto usage = monitor_.usage(roots, now);
  auto it = usage.find(shell_pid);
  if (it == usage.end()) return std::nullopt;
  return ProcessUsage{shell_pid, it->second.cpu, it->second.memory};
}

}  // namespace quarn::app
