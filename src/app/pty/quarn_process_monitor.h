#pragma once
// The statistics of the application and of this machine's daemon: each
// process counts alone. The application's children (the web view's
// processes) and the daemon's (its sessions' shells) are not included.

#include <cstdint>
#include <mutex>
#include <optional>

#include "app/pty/process_usage.h"
#include "platform/process_table.h"

namespace quarn::app {

class QuarnProcessMonitor {
 public:
  // Reads the application's own process once, so the first call's CPU share
  // covers the time since then.
  QuarnProcessMonitor();
  explicit QuarnProcessMonitor(std::uint32_t app_pid);

  // `daemon_pid`: the local daemon's, when a client for it is registered.
  // Reads just these one or two processes.
  UsageStats usage(std::optional<std::uint32_t> daemon_pid);

 private:
  const std::uint32_t app_pid_;
  std::mutex mutex_;
  platform::ProcessTable table_;
};

}  // namespace quarn::app
