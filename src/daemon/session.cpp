/*
 * Holds a session's liveness, exit polling and write role, each reached through its own Guarded
 * lock. The role functions decide and change the role in one locked step, then announce a change
 * through broadcast_event, which takes the sinks lock.
 */
#include "daemon/session.h"

#include <climits>

#include "daemon/replies.h"
#include "daemon/session_delivery.h"

namespace quarn::daemon {

// The ring is built in place inside its guard; ring_bytes of 0 gives a ring of one byte.
Session::Session(platform::PtyMaster master_side, platform::PtyInput input_side, platform::PtyChild child_process,
                 std::uint64_t ring_bytes)
    : master(std::move(master_side)),
      input(std::move(input_side)),
      child(std::move(child_process)),
      ring(std::in_place, ring_bytes) {}

bool Session::is_alive() {
  return alive.with([](bool live) { return live; });
}

void Session::set_dead() {
  alive.with([](bool& live) { live = false; });
}

int Session::child_pid() {
  return child.with([](platform::PtyChild& c) { return c.pid(); });
}

std::optional<int> Session::poll_exit() {
  return child.with([](platform::PtyChild& c) -> std::optional<int> {
    auto polled = c.try_wait();
    // A failed wait reads the same as a shell still running: no exit code yet.
    if (!polled.ok() || !polled->has_value()) return std::nullopt;
    return clamp_exit_code(**polled);
  });
}

// The range is tested before the cast, so 2147483648 gives -1 instead of wrapping.
int clamp_exit_code(long long code) { return code > INT_MAX || code < INT_MIN ? -1 : static_cast<int>(code); }

bool claim_writer(Session& session, const UuidBytes& uuid, std::uint64_t sink_id,
                  const std::optional<WriterIdentity>& identity) {
  bool claimed = session.writer.with([&](Session::WriterRole& role) {
    bool free = !role.sink.has_value();
    // A device that held the role before gets it back on any connection; a
    // connection without identity only takes a free role.
    bool same_device = identity && role.identity && *role.identity == *identity;
    // With sink 3 writing for device A, sink 5 gets the role if it names A, but is refused with
    // another identity or none.
    if (!free && !same_device) return false;
    role.sink = sink_id;
    role.identity = identity;
    return true;
  });
  if (!claimed) return false;
  broadcast_writer_changed(session, uuid, sink_id);
  return true;
}

void take_writer(Session& session, const UuidBytes& uuid, std::uint64_t sink_id,
                 const std::optional<WriterIdentity>& identity) {
  bool changed = session.writer.with([&](Session::WriterRole& role) {
    // Stored even when the sink already writes: its identity is updated without a broadcast.
    role.identity = identity;
    if (role.sink == sink_id) return false;
    role.sink = sink_id;
    return true;
  });
  if (!changed) return;
  broadcast_writer_changed(session, uuid, sink_id);
}

bool release_writer(Session& session, const UuidBytes& uuid, std::uint64_t sink_id) {
  bool released = session.writer.with([&](Session::WriterRole& role) {
    // An empty sink never equals an id, so releasing a free role, or another connection's, changes
    // nothing and returns false.
    if (role.sink != sink_id) return false;
    role = {};
    return true;
  });
  if (!released) return false;
  broadcast_writer_changed(session, uuid, std::nullopt);
  return true;
}

void broadcast_writer_changed(Session& session, const UuidBytes& uuid, std::optional<std::uint64_t> writer) {
  broadcast_event(session, writer_changed_frame(uuid, writer), SessionEvent::writer);
}

}  // namespace quarn::daemon
