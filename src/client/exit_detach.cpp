/*
 * Tells each daemon, one after another, which of its live sessions to detach, on a detached thread
 * that owns the client list.
 */
#include "client/exit_detach.h"

#include "platform/thread.h"

namespace quarn::client {

void detach_all_on_exit(std::vector<DaemonClientPtr> clients) {
  for (auto& client : clients) {
    auto sessions = client->list_sessions_cached();
    std::vector<std::string> live;
    // A failed listing leaves `live` empty, and the detach still goes out.
    if (sessions) {
      for (const auto& session : *sessions) {
        if (session.alive) live.push_back(session.uuid);
      }
    }
    // Sent even when nothing is live.
    (void)client->detach_sessions(live);
    client.reset();
  }
}

Status start_exit_detach(std::vector<DaemonClientPtr> clients) {
  auto thread = platform::start_thread("", "application exit", [clients = std::move(clients)]() mutable {
    detach_all_on_exit(std::move(clients));
  });
  if (!thread) return fail(std::move(thread).error());
  thread->detach();
  return {};
}

}  // namespace quarn::client
