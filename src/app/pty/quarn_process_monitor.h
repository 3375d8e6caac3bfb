#pragma once
// The statistics of the application and of this machine's daemon. The
// application counts with the processes it started for its window (the web
// view's), not with its terminals' shells; the daemon counts alone, without
// its sessions.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "app/pty/process_usage.h"
#include "platform/process_table.h"

namespace quarn::app {

class QuarnProcessMonitor {
 public:
  // Reads the application's own process once, so the first call's CPU share
  // covers the time since then.
  QuarnProcessMonitor();
  explicit QuarnProcessMonitor(std::uint32_t app_pid);

  // `daemon_pid`: the local daemon's, when a client for it is registered;
  // `terminal_shells`: the shells of the in-process terminals.
  UsageStats usage(std::optional<std::uint32_t> daemon_pid, std::span<const std::uint32_t> terminal_shells = {});

 private:
  const std::uint32_t app_pid_;
  std::mutex mutex_;
  platform::ProcessTable table_;
};

}  // namespace quarn::app
