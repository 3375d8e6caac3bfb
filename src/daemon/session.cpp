#include "daemon/session.h"

#include <algorithm>
#include <climits>

#include "daemon/replies.h"

namespace quarn::daemon {

Session::Session(platform::PtyMaster master_side, platform::PtyWriter input_side, platform::PtyChild child_process,
                 std::uint64_t ring_bytes)
    : master(std::move(master_side)),
      input(std::move(input_side)),
      child(std::move(child_process)),
      ring(ring_bytes) {}

bool Session::is_alive() {
  std::lock_guard lock(alive_mutex);
  return alive;
}

void Session::set_dead() {
  std::lock_guard lock(alive_mutex);
  alive = false;
}

std::optional<int> Session::poll_exit() {
  std::lock_guard lock(child_mutex);
  auto polled = child.try_wait();
  if (!polled.ok() || !polled->has_value()) return std::nullopt;
  return clamp_exit_code(**polled);
}

int clamp_exit_code(long long code) { return code > INT_MAX || code < INT_MIN ? -1 : static_cast<int>(code); }

void broadcast_to_sinks(std::vector<ClientSink>& sinks, const protocol::OutFrame& frame) {
  std::erase_if(sinks, [&](const ClientSink& sink) { return queue_frame(*sink.queue, frame) != QueueResult::queued; });
}

void session_broadcast(Session& session, const protocol::OutFrame& frame) {
  std::lock_guard lock(session.sinks_mutex);
  broadcast_to_sinks(session.sinks, frame);
}

void add_sink(Session& session, const ConnectionContext& ctx) {
  std::lock_guard lock(session.sinks_mutex);
  bool present = std::any_of(session.sinks.begin(), session.sinks.end(),
                             [&](const ClientSink& s) { return s.sink_id == ctx.sink_id; });
  if (!present) session.sinks.push_back({ctx.queue, ctx.sink_id});
}

void remove_sinks_of(Session& session, std::uint64_t sink_id) {
  std::lock_guard lock(session.sinks_mutex);
  std::erase_if(session.sinks, [&](const ClientSink& s) { return s.sink_id == sink_id; });
}

bool claim_writer(Session& session, const UuidBytes& uuid, std::uint64_t sink_id,
                  const std::optional<WriterIdentity>& identity) {
  {
    std::lock_guard writer_lock(session.writer_mutex);
    std::lock_guard identity_lock(session.identity_mutex);
    bool free = !session.writer.has_value();
    // A device that held the role before gets it back on any connection; a
    // connection without identity only takes a free role.
    bool same_device = identity && session.writer_identity && *session.writer_identity == *identity;
    if (!free && !same_device) return false;
    session.writer = sink_id;
    session.writer_identity = identity;
  }
  broadcast_writer_changed(session, uuid, sink_id);
  return true;
}

void take_writer(Session& session, const UuidBytes& uuid, std::uint64_t sink_id,
                 const std::optional<WriterIdentity>& identity) {
  {
    std::lock_guard writer_lock(session.writer_mutex);
    std::lock_guard identity_lock(session.identity_mutex);
    session.writer_identity = identity;
    if (session.writer == sink_id) return;
    session.writer = sink_id;
  }
  broadcast_writer_changed(session, uuid, sink_id);
}

bool release_writer(Session& session, const UuidBytes& uuid, std::uint64_t sink_id) {
  {
    std::lock_guard writer_lock(session.writer_mutex);
    if (session.writer != sink_id) return false;
    session.writer.reset();
    std::lock_guard identity_lock(session.identity_mutex);
    session.writer_identity.reset();
  }
  broadcast_writer_changed(session, uuid, std::nullopt);
  return true;
}

void broadcast_writer_changed(Session& session, const UuidBytes& uuid, std::optional<std::uint64_t> writer) {
  session_broadcast(session, writer_changed_frame(uuid, writer));
}

}  // namespace quarn::daemon
