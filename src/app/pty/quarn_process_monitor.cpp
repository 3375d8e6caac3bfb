#include "app/pty/quarn_process_monitor.h"

#include <unordered_set>
#include <vector>

#include "platform/process_id.h"
#include "platform/process_tree.h"

namespace quarn::app {

QuarnProcessMonitor::QuarnProcessMonitor() : QuarnProcessMonitor(platform::current_pid()) {}

QuarnProcessMonitor::QuarnProcessMonitor(std::uint32_t app_pid) : app_pid_(app_pid) {
  const std::uint32_t own[] = {app_pid_};
  table_.refresh_processes(own);
}

std::vector<std::uint32_t> QuarnProcessMonitor::tree_apart(std::span<const std::uint32_t> apart) const {
  const auto& table = table_.processes();
  std::unordered_set<std::uint32_t> left_out;
  for (std::uint32_t pid : apart) {
    if (pid == app_pid_) continue;
    left_out.insert(pid);
    for (std::uint32_t below : platform::descendants_of(table, pid)) left_out.insert(below);
  }
  std::vector<std::uint32_t> tree{app_pid_};
  for (std::uint32_t pid : platform::descendants_of(table, app_pid_)) {
    if (!left_out.count(pid)) tree.push_back(pid);
  }
  return tree;
}

UsageStats QuarnProcessMonitor::usage(std::optional<std::uint32_t> daemon_pid,
                                      std::span<const std::uint32_t> terminal_shells) {
  const bool with_daemon = daemon_pid && *daemon_pid != app_pid_;
  std::vector<std::uint32_t> apart(terminal_shells.begin(), terminal_shells.end());
  if (with_daemon) apart.push_back(*daemon_pid);

  std::lock_guard lock(mutex_);
  const auto& table = table_.processes();
  bool scan = tree_.empty() || ++calls_since_scan_ >= kScanEvery;
  if (!scan) {
    std::vector<std::uint32_t> read = tree_;
    if (with_daemon) read.push_back(*daemon_pid);
    table_.refresh_processes(read);
    for (std::uint32_t pid : tree_) scan = scan || !table.count(pid);
  }
  if (scan) {
    // The whole table: the application's own processes are found by their
    // parents.
    table_.refresh();
    tree_ = tree_apart(apart);
    calls_since_scan_ = 0;
  }
  UsageStats stats;
  if (table.count(app_pid_)) {
    ProcessUsage own{app_pid_, 0, 0};
    float cpu = 0;
    for (std::uint32_t pid : tree_) {
      auto it = table.find(pid);
      if (it == table.end()) continue;
      cpu += it->second.cpu_percent;
      own.memoryBytes += it->second.memory_bytes;
    }
    own.cpu = cpu;
    stats.app = own;
  }
  if (with_daemon) {
    if (auto it = table.find(*daemon_pid); it != table.end()) {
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
