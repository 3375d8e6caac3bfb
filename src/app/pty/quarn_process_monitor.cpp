/*
 * Adds up CPU share and memory of the application and, if a pid is given, of the daemon. The table
 * lives on between calls, and the mutex covers both its refresh and the reading of its entries.
 */
#include "app/pty/quarn_process_monitor.h"

#include <vector>

#include "platform/process_id.h"

namespace quarn::app {

QuarnProcessMonitor::QuarnProcessMonitor() : QuarnProcessMonitor(platform::current_pid()) {}

QuarnProcessMonitor::QuarnProcessMonitor(std::uint32_t app_pid) : app_pid_(app_pid) {
  const std::uint32_t own[] = {app_pid_};
  table_.refresh_processes(own);
}

UsageStats QuarnProcessMonitor::usage(std::optional<std::uint32_t> daemon_pid) {
  // A daemon pid equal to the application's own is ignored, so that process is not counted twice.
  const bool with_daemon = daemon_pid && *daemon_pid != app_pid_;
  std::vector<std::uint32_t> listed{app_pid_};
  if (with_daemon) listed.push_back(*daemon_pid);

  std::lock_guard lock(mutex_);
  table_.refresh_processes(listed);
  const auto& table = table_.processes();
  auto figures = [&](std::uint32_t pid) -> std::optional<ProcessUsage> {
    auto it = table.find(pid);
    if (it == table.end()) return std::nullopt;
    return ProcessUsage{pid, it->second.cpu_percent, it->second.memory_bytes};
  };
  UsageStats stats;
  stats.app = figures(app_pid_);
  if (with_daemon) stats.daemon = figures(*daemon_pid);
  float cpu = 0;
  for (const auto& part : {stats.app, stats.daemon}) {
    // A process that is not in the table adds nothing to the sums.
    if (!part) continue;
    cpu += part->cpu.value;
    stats.memoryBytes += part->memoryBytes;
  }
  stats.cpu = cpu;
  return stats;
}

}  // namespace quarn::app
