#include "app/terminals/stats_commands.h"

#include "app/terminals/terminal_routing.h"

namespace quarn::app::terminals {
namespace {

// The daemon's own figures for a session, when it lists all three.
std::optional<ProcessUsage> daemon_figures(TerminalServices& s, const std::string& text, const NodeId& node) {
  auto uuid = parse_uuid(text);
  if (!uuid) return std::nullopt;
  const std::string wanted = uuid_text(*uuid);
  auto c = registered_client(s, node);
  if (!c) return std::nullopt;
  auto sessions = c->list_sessions_cached();
  if (!sessions) return std::nullopt;
  for (const auto& session : *sessions) {
    if (session.uuid != wanted) continue;
    if (!session.shellPid || !session.cpu || !session.memoryBytes) return std::nullopt;
    return ProcessUsage{*session.shellPid, *session.cpu, *session.memoryBytes};
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProcessUsage> pty_stats(TerminalServices& s, SysMonitor& monitor, const PtyRef& id,
                                      const NodeId& node) {
  if (const auto* text = std::get_if<std::string>(&id)) {
    if (auto figures = daemon_figures(s, *text, node)) return figures;
  }
  // A number never asks a daemon, whatever the node; a text never reaches
  // figures computed here, since it names no in-process terminal.
  if (!s.manager) return std::nullopt;
  auto pid = s.manager->local_session_pid(id);
  if (!pid) return std::nullopt;
  return monitor.shell_tree_usage(*pid);
}

UsageStats quarn_stats(QuarnProcessMonitor& monitor, const client::DaemonState* daemon) {
  std::optional<std::uint32_t> daemon_pid;
  if (daemon) {
    if (auto c = daemon->get_client(client::kLocalNodeId)) daemon_pid = c->daemon_pid();
  }
  return monitor.usage(daemon_pid);
}

}  // namespace quarn::app::terminals
