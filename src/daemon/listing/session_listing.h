#pragma once
// The ListReply of List: one SessionInfo per session snapshot, with the CPU
// and memory of the session shell's process tree.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/listing/daemon_process_monitor.h"
#include "protocol/listing.h"

namespace quarn::daemon {

// What List reports of one session, copied under the registry's locks.
struct SessionSnapshot {
  std::string uuid;  // lower-case hyphenated
  std::string kind;
  std::optional<std::string> cwd;
  std::optional<std::string> exec_cmd;
  std::optional<std::string> quarn_id;
  std::optional<std::string> wing_id;
  std::optional<std::uint32_t> shell_pid;
  std::int64_t spawned_at = 0;
  bool alive = false;
  std::uint64_t total_written = 0;
};

// Keeps the snapshots' order; the statistics are asked once for all shells.
protocol::ListReply list_reply(std::uint32_t id, const std::vector<SessionSnapshot>& sessions);
// The same with the usage already known, for callers that measured it.
protocol::ListReply list_reply(std::uint32_t id, const std::vector<SessionSnapshot>& sessions, const UsageMap& usage);

}  // namespace quarn::daemon
