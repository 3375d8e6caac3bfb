#pragma once
// The CPU and memory of process trees, from the machine's process table
// refreshed at most once every REFRESH_INTERVAL however often it is asked.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

#include "platform/process_table.h"

namespace quarn::daemon {

struct TreeUsage {
  float cpu = 0;             // percent, summed over the tree
  std::uint64_t memory = 0;  // bytes, summed over the tree
};
using UsageMap = std::unordered_map<std::uint32_t, TreeUsage>;

// Sums each root's process and all its descendants; a root that is not in
// the table gets no entry. A process is counted once even where reused ids
// make the parent links form a loop.
UsageMap tree_usage(const platform::ProcessTable::Map& table, std::span<const std::uint32_t> roots);

class DaemonProcessMonitor {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds REFRESH_INTERVAL{1500};

  // Refreshes the table when it never was or when `now` is at least
  // REFRESH_INTERVAL past the last refresh, then sums the trees. The whole
  // of it runs under the monitor's lock, so concurrent callers share one
  // refresh.
  UsageMap usage(std::span<const std::uint32_t> roots, Clock::time_point now);
  std::optional<Clock::time_point> last_refresh();

 private:
  std::mutex mutex_;
  platform::ProcessTable table_;
  std::optional<Clock::time_point> last_refresh_;
};

// The daemon's monitor, made at the first call that names a process.
UsageMap process_tree_usage(std::span<const std::uint32_t> roots);

}  // namespace quarn::daemon
