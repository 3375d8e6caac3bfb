#pragma once
// The statistics of the application and of this machine's daemon. The
// application counts with the processes it started for its window (the web
// view's), not with its terminals' shells; the daemon counts alone, without
// its sessions.
//
// A call reads only the processes the last whole scan found in the
// application's tree, and the daemon; the whole table (hundreds of
// processes, read every second otherwise) is scanned on every tenth call and
// whenever one of those processes has gone, so a process the application
// starts counts from the next scan on, at most ten calls later.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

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
  static constexpr int kScanEvery = 10;

  // The application's tree but the processes of `apart`, from the whole table.
  std::vector<std::uint32_t> tree_apart(std::span<const std::uint32_t> apart) const;

  const std::uint32_t app_pid_;
  std::mutex mutex_;
  platform::ProcessTable table_;
  std::vector<std::uint32_t> tree_;  // as the last whole scan found it
  int calls_since_scan_ = 0;
};

}  // namespace quarn::app
