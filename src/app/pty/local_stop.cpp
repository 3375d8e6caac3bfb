#include <thread>

#include "app/pty/terminal_manager.h"
#include "platform/process_lifetime.h"
#include "platform/process_signal.h"

namespace quarn::app {
namespace {

// The shell has been reaped: the record may go, and an orderly exit no
// longer needs to end its group.
void release(LocalSession& session) {
  platform::unregister_process_group(session.child.pid());
}

}  // namespace

void stop_local_sessions(std::vector<LocalSession> sessions) {
  // The hang-up a closed terminal would send; a shell may answer it. Its
  // reader may be waiting for the page: it goes now.
  for (const auto& session : sessions) {
    if (session.credit) session.credit->close();
    if (session.pid) platform::hang_up_group(*session.pid);
  }
  const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) {
      for (auto& session : sessions) {
        (void)session.child.terminate();
        release(session);
      }
      return;
    }
    std::erase_if(sessions, [](LocalSession& session) {
      auto ended = session.child.try_wait();
      if (!ended || !*ended) return false;  // still running, or cannot tell yet
      release(session);
      return true;
    });
    if (sessions.empty()) return;
    std::this_thread::sleep_for(kStopPoll);
  }
}

}  // namespace quarn::app
