/*
 * Carries out the commands that concern every node at once: it goes through the daemon clients one
 * after another, then the in-process terminals where the command reaches them.
 */
#include "app/terminals/terminal_ops.h"

namespace quarn::app::terminals {
namespace {

std::vector<client::DaemonClientPtr> clients_of(const TerminalServices& s) {
  return s.daemon ? s.daemon->all_clients() : std::vector<client::DaemonClientPtr>{};
}

}  // namespace

std::vector<PtyRef> pty_list(TerminalServices& s) {
  std::vector<PtyRef> ids;
  // One node after another, each asked afresh.
  for (const auto& c : clients_of(s)) {
    auto sessions = c->list_sessions();
    // A node that gives no list is left out; the others are still listed.
    if (!sessions) continue;
    for (const auto& session : *sessions) {
      if (session.alive) ids.emplace_back(session.uuid);
    }
  }
  if (s.manager) {
    for (std::uint64_t id : s.manager->list_local_ids()) ids.emplace_back(id);
  }
  return ids;
}

void pty_kill_all(TerminalServices& s) {
  for (const auto& c : clients_of(s)) (void)c->kill_all();
  if (s.manager) s.manager->stop_all_sessions();
}

void pty_detach(TerminalServices& s, const std::vector<std::string>& ids) {
  for (const auto& c : clients_of(s)) (void)c->detach_sessions(ids);
}

std::string pty_list_json(const std::vector<PtyRef>& ids) {
  std::string out = "[";
  for (const auto& id : ids) {
    // More than the opening bracket means an id is already there: two ids give [a,b], none gives
    // [].
    if (out.size() > 1) out += ',';
    out += pty_ref_json(id);
  }
  out += ']';
  return out;
}

}  // namespace quarn::app::terminals
