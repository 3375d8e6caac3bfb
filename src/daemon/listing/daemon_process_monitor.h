#pragma once
// The CPU and memory of process trees, from the machine's process table
// refreshed at most once every REFRESH_INTERVAL however often it is asked.

#include <chrono>
#include <cstdint>
#include <span>

#include "platform/process_tree.h"
#include "platform/tree_usage_monitor.h"

namespace quarn::daemon {

using platform::TreeUsage;
using platform::UsageMap;
using platform::tree_usage;

class DaemonProcessMonitor : public platform::TreeUsageMonitor {
 public:
  static constexpr std::chrono::milliseconds REFRESH_INTERVAL{1500};
  DaemonProcessMonitor() : TreeUsageMonitor(REFRESH_INTERVAL) {}
};

// The daemon's monitor, made at the first call that names a process.
UsageMap process_tree_usage(std::span<const std::uint32_t> roots);

}  // namespace quarn::daemon
