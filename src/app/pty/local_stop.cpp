#include <thread>

#include "app/pty/terminal_manager.h"
#include "platform/process_lifetime.h"

namespace quarn::app {
namespace {

// The shell has been reaped: the record may go, and an orderly exit no
// longer needs to end its group.
void release(LocalSession& session) {
  platform::unregister_process_group(session.child->pid());
}

}  // namespace

void stop_local_sessions(std::vector<LocalSession> sessions) {
  // The hang-up a closed terminal would send; a shell may answer it. Its
  // reader may be waiting for the page: it goes now.
  for (const auto& session : sessions) {
    if (session.credit) session.credit->close();
    session.child->hang_up();
  }
  const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) {
      for (auto& session : sessions) {
        session.child->terminate();
        release(session);
      }
      return;
    }
    std::erase_if(sessions, [](LocalSession& session) {
      if (!session.child->ended()) return false;  // still running, or cannot tell yet
      release(session);
      return true;
    });
    if (sessions.empty()) return;
    std::this_thread::sleep_for(kStopPoll);
  }
}

}  // namespace quarn::app
