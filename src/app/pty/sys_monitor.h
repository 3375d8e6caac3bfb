#pragma once
// The statistics of in-process terminals: a table of every process of the
// machine, refreshed fully at most once per kRefreshAge however many
// terminals the page polls.

#include <chrono>
#include <cstdint>
#include <optional>

#include "app/pty/process_usage.h"
#include "platform/tree_usage_monitor.h"

namespace quarn::app {

class SysMonitor {
 public:
  using Clock = platform::TreeUsageMonitor::Clock;
  static constexpr std::chrono::milliseconds kRefreshAge{800};

  // The shell's process and all its descendants, summed; none when the shell
  // is not in the table.
  std::optional<ProcessUsage> shell_tree_usage(std::uint32_t shell_pid, Clock::time_point now = Clock::now());
  // When the table was last refreshed fully; none before the first time.
  std::optional<Clock::time_point> last_refresh() { return monitor_.last_refresh(); }

 private:
  platform::TreeUsageMonitor monitor_{kRefreshAge};
};

}  // namespace quarn::app
