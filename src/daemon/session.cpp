#include "daemon/session.h"

#include <algorithm>
#include <climits>

#include "daemon/replies.h"

namespace quarn::daemon {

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
    if (!polled.ok() || !polled->has_value()) return std::nullopt;
    return clamp_exit_code(**polled);
  });
}

int clamp_exit_code(long long code) { return code > INT_MAX || code < INT_MIN ? -1 : static_cast<int>(code); }

namespace {

template <class Item>
void broadcast_to_sinks(Session& session, const Item& item) {
  std::vector<ClientSink> lagging;
  session.sinks.with([&](std::vector<ClientSink>& sinks) {
    std::erase_if(sinks, [&](const ClientSink& sink) {
      QueueResult result = sink.output->send(item);
      if (result == QueueResult::full) lagging.push_back(sink);
      return result == QueueResult::closed;
    });
  });
  if (lagging.empty()) return;
  // Waited for without the sink list, so other connections can attach and
  // detach meanwhile. The caller's ring lock (for output) keeps the order.
  auto deadline = ConnectionOutput::Clock::now() + LAG_PATIENCE;
  for (const auto& sink : lagging) {
    if (sink.output->deliver(item, deadline)) continue;
    session.sinks.with([&](std::vector<ClientSink>& sinks) {
      std::erase_if(sinks, [&](const ClientSink& s) { return s.output == sink.output; });
    });
  }
}

}  // namespace

void session_broadcast(Session& session, const protocol::OutFrame& frame) { broadcast_to_sinks(session, frame); }

void session_broadcast(Session& session, const std::shared_ptr<const FrameRun>& run) {
  if (!run || run->frames() == 0) return;
  broadcast_to_sinks(session, run);
}

void add_sink(Session& session, const ConnectionContext& ctx) {
  session.sinks.with([&](std::vector<ClientSink>& sinks) {
    bool present =
        std::any_of(sinks.begin(), sinks.end(), [&](const ClientSink& s) { return s.sink_id == ctx.sink_id; });
    if (!present) sinks.push_back({ctx.output, ctx.sink_id});
  });
}

void remove_sinks_of(Session& session, std::uint64_t sink_id) {
  session.sinks.with([&](std::vector<ClientSink>& sinks) {
    std::erase_if(sinks, [&](const ClientSink& s) { return s.sink_id == sink_id; });
  });
}

bool claim_writer(Session& session, const UuidBytes& uuid, std::uint64_t sink_id,
                  const std::optional<WriterIdentity>& identity) {
  bool claimed = session.writer.with([&](Session::WriterRole& role) {
    bool free = !role.sink.has_value();
    // A device that held the role before gets it back on any connection; a
    // connection without identity only takes a free role.
    bool same_device = identity && role.identity && *role.identity == *identity;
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
    if (role.sink != sink_id) return false;
    role = {};
    return true;
  });
  if (!released) return false;
  broadcast_writer_changed(session, uuid, std::nullopt);
  return true;
}

void broadcast_writer_changed(Session& session, const UuidBytes& uuid, std::optional<std::uint64_t> writer) {
  session_broadcast(session, writer_changed_frame(uuid, writer));
}

}  // namespace quarn::daemon
