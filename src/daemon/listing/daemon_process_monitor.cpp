/*
 * Answers from one monitor shared by all callers and built when first needed.
 */
#include "daemon/listing/daemon_process_monitor.h"

namespace quarn::daemon {

UsageMap process_tree_usage(std::span<const std::uint32_t> roots) {
  if (roots.empty()) return {};
  static DaemonProcessMonitor monitor;
  return monitor.usage(roots, DaemonProcessMonitor::Clock::now());
}

}  // namespace quarn::daemon
