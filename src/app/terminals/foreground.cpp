#include "app/terminals/foreground.h"

#include "app/terminals/terminal_routing.h"
#include "platform/foreground_program.h"

namespace quarn::app::terminals {
namespace {

// A session of this machine's daemon: its shell's pid from the daemon's
// list (at most 750 ms old), the rest from this machine's process table.
std::optional<std::string> daemon_session_foreground(TerminalServices& s, const std::string& text) {
  auto uuid = parse_uuid(text);
  if (!uuid) return std::nullopt;
  auto c = registered_client(s, std::nullopt);
  if (!c) return std::nullopt;
  auto sessions = c->list_sessions_cached();
  if (!sessions) return std::nullopt;
  const std::string wanted = uuid_text(*uuid);
  for (const auto& session : *sessions) {
    if (session.uuid != wanted) continue;
    if (!session.alive || !session.shellPid) return std::nullopt;
    return platform::foreground_program(*session.shellPid);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> pty_foreground(TerminalServices& s, const PtyRef& id) {
  if (const auto* text = std::get_if<std::string>(&id)) return daemon_session_foreground(s, *text);
  if (!s.manager) return std::nullopt;
  // The process table is read without the terminals' lock, which every
  // other terminal's key and command waits for.
  std::optional<std::uint32_t> group, pid;
  (void)s.manager->with_session(std::get<std::uint64_t>(id), [&](LocalSession& session) {
    group = session.master.foreground_group();
    pid = session.pid;
    return Status{};
  });
  if (!group || !pid) return std::nullopt;
  return platform::group_program(*group, *pid);
}

}  // namespace quarn::app::terminals
