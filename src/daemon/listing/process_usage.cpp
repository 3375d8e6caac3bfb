/*
 * Adds up CPU and memory over process trees. A call refreshes the process table if it is stale,
 * turns its parent links into child lists and walks down from each root.
 */
#include "daemon/listing/process_usage.h"

#include <unordered_set>
#include <vector>

namespace quarn::daemon {

UsageMap tree_usage(const platform::ProcessTable::Map& table, std::span<const std::uint32_t> roots) {
  UsageMap out;
  if (roots.empty()) return out;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children;
  for (const auto& [pid, info] : table) {
    if (info.parent) children[*info.parent].push_back(pid);
  }
  for (std::uint32_t root : roots) {
    if (!table.count(root)) continue;
    TreeUsage sum;
    std::vector<std::uint32_t> stack{root};
    // Kept per root, so trees may overlap: with 10 the parent of 11, asking for both counts 11 in
    // each sum.
    std::unordered_set<std::uint32_t> visited;
    while (!stack.empty()) {
      std::uint32_t pid = stack.back();
      stack.pop_back();
      if (!visited.insert(pid).second) continue;
      // A parent id may name a process that is no longer in the table, so lookups go through find.
      if (auto it = table.find(pid); it != table.end()) {
        sum.cpu += it->second.cpu_percent;
        sum.memory += it->second.memory_bytes;
      }
      if (auto kids = children.find(pid); kids != children.end()) {
        stack.insert(stack.end(), kids->second.begin(), kids->second.end());
      }
    }
    out[root] = sum;
  }
  return out;
}

UsageMap DaemonProcessMonitor::usage(std::span<const std::uint32_t> roots, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // A clock reading earlier than the stored one does not refresh.
  if (!last_refresh_ || (now >= *last_refresh_ && now - *last_refresh_ >= REFRESH_INTERVAL)) {
    table_.refresh();
    last_refresh_ = now;
  }
  return tree_usage(table_.processes(), roots);
}

std::optional<DaemonProcessMonitor::Clock::time_point> DaemonProcessMonitor::last_refresh() {
  std::lock_guard lock(mutex_);
  return last_refresh_;
}

UsageMap process_tree_usage(std::span<const std::uint32_t> roots) {
  if (roots.empty()) return {};
  static DaemonProcessMonitor monitor;
  return monitor.usage(roots, DaemonProcessMonitor::Clock::now());
}

}  // namespace quarn::daemon
