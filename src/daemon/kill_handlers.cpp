/*
 * Handles the requests that end one shell, all shells, or the daemon itself. Shells first get a
 * grace period, polled in short steps, and those still running are then terminated. A single kill
 * waits on a detached thread, while kill_all waits on the thread that handles the request.
 * Shutdown runs kill_all, sets the shutdown flag and schedules the exit of the process.
 */
#include <chrono>
#include <thread>

#include "daemon/replies.h"
#include "daemon/dispatch.h"
#include "daemon/session_delivery.h"
#include "daemon/session_lifecycle.h"
#include "daemon/uuid_parse.h"
#include "platform/process_lifetime.h"
#include "platform/thread.h"
#include "protocol/json_frame.h"
#include "protocol/session_requests.h"

namespace quarn::daemon {

namespace {

constexpr auto kGraceForShell = std::chrono::seconds(1);
constexpr auto kPollStep = std::chrono::milliseconds(50);
constexpr auto kExitDelay = std::chrono::milliseconds(150);

// Gives the shell a second to end by itself, then ends it. Its Exited comes
// from the reader thread once the output has ended.
void kill_session_child(Session& session) {
  auto deadline = std::chrono::steady_clock::now() + kGraceForShell;
  while (!session.poll_exit()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      session.child.with([](platform::PtyChild& child) { (void)child.terminate(); });
      return;
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

// All sessions share one deadline, so the wait is about a second however many there are. The ack
// goes out last, after the remaining shells have been told to end.
void kill_all(const ConnectionContext& ctx, ServerState& server, std::uint32_t id) {
  auto entries = server.registry->drain();
  auto deadline = std::chrono::steady_clock::now() + kGraceForShell;
  for (;;) {
    // A shell that ended by itself is reported by its own reader thread.
    std::erase_if(entries, [](const SessionRegistry::Entry& e) { return e.second->poll_exit().has_value(); });
    if (entries.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollStep);
  }
  for (auto& [uuid, session] : entries) {
    // Claimed before the shell ends, so its reader can never report a
    // different code first.
    bool report = !session->exit_reported.exchange(true);
    session->child.with([](platform::PtyChild& child) { (void)child.terminate(); });
    platform::unregister_process_group(session->child_pid());
    if (report) broadcast_event(*session, exited_frame(uuid, -1), SessionEvent::exit);
    remove_meta_dir(*server.registry, uuid, *session);
  }
  send_ack(ctx, id);
}

}  // namespace

template <>
Flow handle<protocol::FrameTag::Kill>(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server) {
  auto req = read_or_reply<protocol::Kill>(frame, ctx);
  if (!req) return Flow::next;
  if (auto uuid = parse_uuid(req->uuid)) {
    if (auto session = server.registry->find_session(*uuid)) {
      // The lambda holds its own copy of the session pointer, because the thread is detached and
      // outlives this handler.
      auto killer = platform::start_thread("", "kill request", [session] { kill_session_child(*session); });
      if (killer.ok()) killer->detach();
    }
  }
  // The ack says the request was taken, not that the shell has ended; an unknown or malformed UUID
  // gets it too.
  send_ack(ctx, req->id);
  return Flow::next;
}

template <>
Flow handle<protocol::FrameTag::KillAll>(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server) {
  kill_all(ctx, server, op_only_id(frame));
  return Flow::next;
}

template <>
Flow handle<protocol::FrameTag::Shutdown>(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server) {
  // Acknowledged under the request's id before the wait in kill_all, whose own ack then carries id
  // 0.
  send_ack(ctx, op_only_id(frame));
  kill_all(ctx, server, 0);
  // The idle loop watches this flag as well and exits the process at its next check.
  server.shutdown->set();
  // Copied out so that the thread does not refer to the server. If no thread can be started, this
  // one sleeps and exits itself.
  auto exit_after = server.exit_process;
  auto exiter = platform::start_thread("", "shutdown", [exit_after] {
    std::this_thread::sleep_for(kExitDelay);
    if (exit_after) exit_after(0);
  });
  if (exiter.ok()) {
    exiter->detach();
  } else {
    std::this_thread::sleep_for(kExitDelay);
    if (exit_after) exit_after(0);
  }
  return Flow::stop;
}

}  // namespace quarn::daemon
