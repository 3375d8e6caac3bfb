#include "app/pty/quarn_process_monitor.h"

#include <vector>

#include "platform/process_id.h"
#include "platform/process_tree.h"

namespace quarn::app {

QuarnProcessMonitor::QuarnProcessMonitor() : QuarnProcessMonitor(platform::current_pid()) {}

QuarnProcessMonitor::QuarnProcessMonitor(std::uint32_t app_pid) : app_pid_(app_pid) {
  const std::uint32_t own[] = {app_pid_};
  table_.refresh_processes(own);
}

UsageStats QuarnProcessMonitor::usage(std::optional<std::uint32_t> daemon_pid,
                                      std::span<const std::uint32_t> terminal_shells) {
  const bool with_daemon = daemon_pid && *daemon_pid != app_pid_;
  std::vector<std::uint32_t> apart(terminal_shells.begin(), terminal_shells.end());
  if (with_daemon) apart.push_back(*daemon_pid);

  std::lock_guard lock(mutex_);
  // The whole table: the application's own processes are found by their
  // parents.
  table_.refresh();
  UsageStats stats;
  if (auto own = platform::tree_usage_apart(table_.processes(), app_pid_, apart)) {
    stats.app = ProcessUsage{app_pid_, own->cpu, own->memory};
  }
  if (with_daemon) {
    if (auto it = table_.processes().find(*daemon_pid); it != table_.processes().end()) {
      stats.daemon = ProcessUsage{*daemon_pid, it->second.cpu_percent, it->second.memory_bytes};
    }
  }
  float cpu = 0;
  for (const auto& part : {stats.app, stats.daemon}) {
    if (!part) continue;
    cpu += part->cpu.value;
    stats.memoryBytes += part->memoryBytes;
  }
  stats.cpu = cpu;
  return stats;
}

}  // namespace quarn::app
