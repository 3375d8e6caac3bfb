#pragma once
// The statistics commands after their arguments have been decoded.

#include <optional>

#include "app/pty/process_usage.h"
#include "app/pty/quarn_process_monitor.h"
#include "app/pty/sys_monitor.h"
#include "app/terminals/terminal_ops.h"

namespace quarn::app::terminals {

// A daemon session: the figures its daemon lists for it (a list at most
// 750 ms old). An in-process terminal: its shell's tree, summed here. None
// when neither gives figures.
std::optional<ProcessUsage> pty_stats(TerminalServices& s, SysMonitor& monitor, const PtyRef& id, const NodeId& node);

// The application's process and this machine's daemon's, each without its
// children.
UsageStats quarn_stats(QuarnProcessMonitor& monitor, const client::DaemonState* daemon);

}  // namespace quarn::app::terminals
