#pragma once
// A process table kept for tree statistics and refreshed at most once per
// interval however often it is asked, so callers that poll many trees share
// one costly full refresh.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "platform/process_table.h"
#include "platform/process_tree.h"

namespace quarn::platform {

class TreeUsageMonitor {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TreeUsageMonitor(Clock::duration interval) : interval_(interval) {}

  // Refreshes the table when it never was or when `now` is at least the
  // interval past the last refresh (a clock reading earlier than the stored
  // one does not refresh), then sums the trees. The whole of it runs under
  // the monitor's lock, so concurrent callers share one refresh.
  UsageMap usage(std::span<const std::uint32_t> roots, Clock::time_point now);
  std::optional<Clock::time_point> last_refresh();

 private:
  const Clock::duration interval_;
  std::mutex mutex_;
  ProcessTable table_;
  std::optional<Clock::time_point> last_refresh_;
};

}  // namespace quarn::platform
