/*
 * Turns session snapshots into the reply to a list request. One overload collects the shell pids
 * and measures their process trees in a single query; the other joins the given usage to the
 * sessions by pid.
 */
#include "daemon/listing/session_listing.h"

namespace quarn::daemon {

protocol::ListReply list_reply(std::uint32_t id, const std::vector<SessionSnapshot>& sessions) {
  std::vector<std::uint32_t> pids;
  for (const auto& s : sessions) {
    // Sessions without a shell pid are still listed, just not measured.
    if (s.shell_pid) pids.push_back(*s.shell_pid);
  }
  return list_reply(id, sessions, process_tree_usage(pids));
}

protocol::ListReply list_reply(std::uint32_t id, const std::vector<SessionSnapshot>& sessions, const UsageMap& usage) {
  protocol::ListReply reply;
  reply.id = id;
  reply.sessions.reserve(sessions.size());
  for (const auto& s : sessions) {
    protocol::SessionInfo info;
    info.uuid = s.uuid;
    info.shellPid = s.shell_pid;
    info.kind = s.kind;
    info.cwd = s.cwd;
    info.execCmd = s.exec_cmd;
    info.alive = s.alive;
    info.totalWritten = s.total_written;
    info.spawnedAt = s.spawned_at;
    info.quarnId = s.quarn_id;
    info.wingId = s.wing_id;
    if (s.shell_pid) {
      // A shell that has left the process table has no entry, so its cpu and memoryBytes are not
      // set.
      if (auto it = usage.find(*s.shell_pid); it != usage.end()) {
        info.cpu = protocol::CpuShare{it->second.cpu};
        info.memoryBytes = it->second.memory;
      }
    }
    reply.sessions.push_back(std::move(info));
  }
  return reply;
}

}  // namespace quarn::daemon
