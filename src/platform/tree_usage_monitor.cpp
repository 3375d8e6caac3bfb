/*
 * Answers tree sums from a cached process table; `now` comes from the caller, and the first
 * comparison keeps an older reading from moving the stored refresh time backwards.
 */
#include "platform/tree_usage_monitor.h"

namespace quarn::platform {

UsageMap TreeUsageMonitor::usage(std::span<const std::uint32_t> roots, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (!last_refresh_ || (now >= *last_refresh_ && now - *last_refresh_ >= interval_)) {
    table_.refresh();
    last_refresh_ = now;
  }
  return tree_usage(table_.processes(), roots);
}

std::optional<TreeUsageMonitor::Clock::time_point> TreeUsageMonitor::last_refresh() {
  std::lock_guard lock(mutex_);
  return last_refresh_;
}

}  // namespace quarn::platform
