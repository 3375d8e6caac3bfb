/*
 * Sorts each frame the daemon sends to whoever waits for it and holds the state that requests,
 * output routes and session events share. client_reader_loop reads one frame at a time and passes
 * it to route, which picks a handler by tag: it answers a waiting request, forwards output, or
 * emits an event to the page. When a read fails, reader_ended answers the requests still waiting
 * and then runs the end callbacks. client_writer_loop drains the outgoing queue on its own thread
 * and records its stop before it abandons the queue.
 */
#include "client/client_shared.h"

#include "common/uuid.h"
#include "json/json.h"
#include "protocol/error_reply.h"
#include "protocol/frame_codec.h"
#include "protocol/id_only.h"
#include "protocol/json_frame.h"
#include "protocol/session_replies.h"

namespace quarn::client {

namespace {

using protocol::FrameTag;

// The payload of pty:writer; "self" tells the page whether it holds the role.
struct WriterEvent {
  std::string uuid;
  std::optional<std::uint64_t> writer;
  std::optional<std::uint64_t> self;
  static constexpr auto json_record() {
    return json::record("WriterEvent", json::field("uuid", &WriterEvent::uuid),
                        json::field("writer", &WriterEvent::writer),
                        json::field("self", &WriterEvent::self));
  }
};

// The payload of pty:exit-status.
struct ExitStatusEvent {
  std::string id;
  std::int32_t code = 0;
  // Taken on this side as the event is built; only the uuid and the code come from the daemon's
  // frame.
  std::int64_t endedAt = 0;
  static constexpr auto json_record() {
    return json::record("ExitStatusEvent", json::field("id", &ExitStatusEvent::id),
                        json::field("code", &ExitStatusEvent::code),
                        json::field("endedAt", &ExitStatusEvent::endedAt));
  }
};

// The payload of pty:lost.
struct LostEvent {
  std::string id;
  std::optional<std::string> epoch;
  static constexpr auto json_record() {
    return json::record("LostEvent", json::field("id", &LostEvent::id), json::field("epoch", &LostEvent::epoch));
  }
};

void route_output(ClientShared& shared, const protocol::Frame& frame) {
  auto body = protocol::parse_session_body(frame.payload);
  // A body that does not parse costs only this frame: the reader goes on with the next one, as it
  // does in the handlers below.
  if (!body) return;
  // The map lock is released before the channel is called.
  if (OutputRoutePtr route = shared.route(body->session)) forward_output(shared, body->session, route, body->data);
}

void route_exited(ClientShared& shared, const protocol::Frame& frame) {
  auto exited = protocol::decode_json<protocol::Exited>(frame.payload);
  if (!exited) return;
  // An unreadable uuid leaves the maps alone, yet the page is still told, with the text as the
  // daemon sent it.
  if (auto session = parse_uuid(exited->uuid)) {
    // Taken out before the events go out, so end_sessions_left no longer finds the session when
    // the stream ends and the page does not hear of its exit twice.
    shared.remove_channel(*session);
    shared.set_writer(*session, std::nullopt);
  }
  shared.emit_session_end(exited->uuid, exited->code);
}

void route_writer_changed(ClientShared& shared, const protocol::Frame& frame) {
  auto changed = protocol::decode_json<protocol::WriterChanged>(frame.payload);
  if (!changed) return;
  if (auto session = parse_uuid(changed->uuid)) shared.set_writer(*session, changed->writer);
  // The own id is read as the event is built, so "self" is empty while no sink id has been set.
  WriterEvent event{changed->uuid, changed->writer, shared.sink_id()};
  if (shared.events) shared.events->emit(kPtyWriterEvent, json::write(event));
}

// The daemon makes the spawner of a new session its writer and sends no
// WriterChanged for it, so the role is noted here, before any of the
// session's output is read: a pause must know to keep it. A reused
// session's claim is heard as a WriterChanged of its own.
void note_spawned(ClientShared& shared, const protocol::Frame& frame) {
  auto spawned = protocol::decode_json<protocol::Spawned>(frame.payload);
  if (!spawned || spawned->reused) return;
  auto session = parse_uuid(spawned->uuid);
  auto own = shared.sink_id();
  // Without an own sink id there is nothing to note, and writes_to answers false for the session.
  if (session && own) shared.set_writer(*session, *own);
}

// This reply's body is binary, so its id comes from its own parser and not from IdOnly. The parse
// serves only to find the id; the payload is passed on whole.
void route_pull_reply(ClientShared& shared, protocol::Frame& frame) {
  auto reply = protocol::parse_pull_file_reply(frame.payload);
  if (!reply) return;
  shared.complete_request(reply->id, ReplyFrame{frame.tag, std::move(frame.payload)});
}

// The path of every reply that carries its id in JSON. An Attached with id 7 goes to on_attached
// and then answers request 7; one with id 0 stops after on_attached.
void route_json_reply(ClientShared& shared, protocol::Frame& frame) {
  auto id = protocol::decode_json<protocol::IdOnly>(frame.payload);
  if (!id) return;
  if (frame.tag == FrameTag::Attached) {
    if (auto attached = protocol::decode_json<protocol::Attached>(frame.payload)) on_attached(shared, *attached);
    if (id->id == 0) return;  // word of a gap, no answer
  }
  // Before the reply is handed over, so a requester woken by it already finds its writer role
  // noted.
  if (frame.tag == FrameTag::Spawned) note_spawned(shared, frame);
  shared.complete_request(id->id, ReplyFrame{frame.tag, std::move(frame.payload)});
}

// The daemon's word that input found no room: for the session's page,
// not an answer to any request (Input has none), so no request of id 0
// takes it.
bool route_input_refused(ClientShared& shared, const protocol::Frame& frame) {
  auto reply = protocol::decode_json<protocol::ErrorReply>(frame.payload);
  // False sends the frame on to route_json_reply, where an ordinary error answers the request it
  // names.
  if (!reply) return false;
  auto refusal = protocol::errors::read_input_refused(*reply);
  if (!refusal) return false;
  auto session = parse_uuid(refusal->uuid);
  OutputRoutePtr route = session ? shared.route(*session) : nullptr;
  // A refusal for a session without a route is still used up here, since true is returned either
  // way.
  if (route) route->channel->send_json(input_refused_notice(refusal->bytes));
  return true;
}

void route(ClientShared& shared, protocol::Frame& frame) {
  std::uint8_t tag = protocol::to_byte(frame.tag);
  if (tag < 128) return;  // a request: nothing a daemon should send
  switch (frame.tag) {
    case FrameTag::Scrollback:
    case FrameTag::PtyOutput:
      return route_output(shared, frame);
    case FrameTag::Exited:
      return route_exited(shared, frame);
    case FrameTag::WriterChanged:
      return route_writer_changed(shared, frame);
    case FrameTag::PullFileReply:
      return route_pull_reply(shared, frame);
    case FrameTag::Error:
      if (route_input_refused(shared, frame)) return;
      return route_json_reply(shared, frame);
    case FrameTag::PairToken:
    case FrameTag::PairStatus:
    case FrameTag::PairChallenge:
    case FrameTag::PairResult:
      return;  // the pairing handshake reads its own stream
    // A tag without a case of its own is tried as a JSON reply; if no id can be read from it, the
    // frame is dropped and the connection goes on.
    default:
      return route_json_reply(shared, frame);
  }
}

}  // namespace

void ClientShared::emit_session_end(const std::string& uuid, std::int32_t code) {
  if (!events) return;
  // The status goes first, so the page has the code by the time the plain exit event arrives.
  events->emit(kPtyExitStatusEvent, json::write(ExitStatusEvent{uuid, code, ended_at_now()}));
  events->emit(kPtyExitEvent, json::write(uuid));
}

void ClientShared::emit_session_lost(const std::string& uuid, const std::optional<std::string>& epoch) {
  if (!events) return;
  // Sent before the exit event, so the page can tell a lost session from one that ended by itself.
  events->emit(kPtyLostEvent, json::write(LostEvent{uuid, epoch}));
  events->emit(kPtyExitEvent, json::write(uuid));
}

bool ClientShared::await_request(std::uint32_t id, std::shared_ptr<PendingReply> pending) {
  return pending_.with([&](Waiting& waiting) {
    // Checked under the same lock in which reader_ended sets the flag and takes the map. A slot is
    // therefore either refused here or answered there; none is left waiting in between.
    if (waiting.ended) return false;
    waiting.by_id[id] = std::move(pending);
    return true;
  });
}

void ClientShared::forget_request(std::uint32_t id, const std::shared_ptr<PendingReply>& pending) {
  pending_.with([&](Waiting& waiting) {
    auto it = waiting.by_id.find(id);
    // If request 5 gives up after a later request has taken id 5, the pointers differ and the
    // later slot stays.
    if (it != waiting.by_id.end() && it->second == pending) waiting.by_id.erase(it);
  });
}

void ClientShared::complete_request(std::uint32_t id, ReplyFrame reply) {
  // The slot is taken out under the lock but filled after it, because on_reply may call back into
  // this object. As the entry is gone by then, a second reply with the same id finds nobody.
  std::shared_ptr<PendingReply> waiting = pending_.with([&](Waiting& all) -> std::shared_ptr<PendingReply> {
    auto it = all.by_id.find(id);
    if (it == all.by_id.end()) return nullptr;
    auto found = std::move(it->second);
    all.by_id.erase(it);
    return found;
  });
  if (waiting) fill_reply(*waiting, std::move(reply));
}

void fill_reply(PendingReply& pending, ReplyFrame reply) {
  // The callback runs on the thread that calls fill_reply and bypasses the slot, so nothing is
  // stored for a later wait.
  if (pending.on_reply) return pending.on_reply(std::move(reply));
  {
    std::lock_guard lock(pending.mutex);
    if (pending.slot) return;
    pending.slot = std::move(reply);
  }
  pending.filled.notify_all();
}

void ClientShared::end_sessions_with_stream() {
  // Both this and reader_ended set their own flag and read the other's under one lock, so
  // whichever comes second ends the sessions, in either order.
  bool ended = end_.with([](EndWatch& watch) {
    watch.sessions_end = true;
    return watch.ended;
  });
  if (ended) end_sessions_left();
}

void ClientShared::reader_ended() {
  // No reply can come any more: a catch-up's time-out or retry has nothing
  // to wait for, and a request waiting for its reply is answered now rather
  // than at its time-out.
  if (clock) clock->stop();
  // Requests are closed first, so that the end callbacks below run when no wait is left and a new
  // request is refused at once.
  auto requests = pending_.with([this](Waiting& waiting) {
    waiting.ended = true;
    // Fixed at this moment: a writer that stops later no longer changes the text that failed
    // requests get.
    waiting.writer_first = writer_stopped_.load();
    return std::exchange(waiting.by_id, {});
  });
  // An empty frame has tag 0, which is_stream_end recognises. It is handed over outside the lock,
  // since on_reply may ask this object for its state.
  for (auto& [id, pending] : requests) fill_reply(*pending, ReplyFrame{});
  // The flag is set and the callbacks are taken in one step, so a callback given to on_end is
  // either in this list or run by on_end itself, once in both cases.
  auto [sessions_end, callbacks] = end_.with([](EndWatch& watch) {
    watch.ended = true;
    return std::pair{watch.sessions_end, std::exchange(watch.callbacks, {})};
  });
  // Before the callbacks, so one that takes the channels itself finds these sessions already
  // reported.
  if (sessions_end) end_sessions_left();
  for (auto& callback : callbacks) callback();
}

void ClientShared::end_sessions_left() {
  for (const auto& session : take_channels()) {
    // No status is known for these sessions, so only the exit event is sent, without a code.
    if (events) events->emit(kPtyExitEvent, json::write(uuid_text(session)));
  }
}

bool ClientShared::ended() const {
  return pending_.with([](const Waiting& waiting) { return waiting.ended; });
}

const char* ClientShared::end_text() const {
  // Until the reader has ended, writer_first is still false and this answers kConnectionClosed
  // even if the writer has stopped.
  return pending_.with([](const Waiting& waiting) { return waiting.writer_first ? kWriterStopped : kConnectionClosed; });
}

void ClientShared::writer_stopped() { writer_stopped_.store(true); }

void ClientShared::on_end(std::function<void()> callback) {
  bool ended = end_.with([&](EndWatch& watch) {
    // Moved from only when it is stored, so the call below still has it when the stream had
    // already ended.
    if (!watch.ended) watch.callbacks.push_back(std::move(callback));
    return watch.ended;
  });
  if (ended) callback();
}

OutputRoutePtr ClientShared::route(const protocol::UuidBytes& session) {
  return routes_.with([&](const auto& routes) -> OutputRoutePtr {
    auto it = routes.find(session);
    return it == routes.end() ? nullptr : it->second;
  });
}

OutputRoutePtr ClientShared::set_route(const protocol::UuidBytes& session, OutputRoutePtr route) {
  // A session without a route gets an empty entry first, so its first registration returns null.
  return routes_.with([&](auto& routes) { return std::exchange(routes[session], std::move(route)); });
}

void ClientShared::remove_channel(const protocol::UuidBytes& session) {
  routes_.with([&](auto& routes) { routes.erase(session); });
  set_writer(session, std::nullopt);
}

void ClientShared::remove_route(const protocol::UuidBytes& session, const OutputRoute* route) {
  // Unlike remove_channel, this leaves the session's noted writer in place.
  routes_.with([&](auto& routes) {
    auto it = routes.find(session);
    if (it != routes.end() && it->second.get() == route) routes.erase(it);
  });
}

std::vector<protocol::UuidBytes> ClientShared::take_channels() {
  // The whole map is swapped out at once, so a second call answers nothing and each session is
  // reported by one caller. The routes themselves are released when this function returns, outside
  // the lock.
  auto taken = routes_.with([](auto& routes) { return std::exchange(routes, {}); });
  writers_.with([](auto& writers) { writers.clear(); });
  std::vector<protocol::UuidBytes> sessions;
  sessions.reserve(taken.size());
  for (const auto& [session, channel] : taken) sessions.push_back(session);
  return sessions;
}

std::optional<std::uint64_t> ClientShared::sink_id() const {
  return sink_id_.with([](const auto& id) { return id; });
}

void ClientShared::set_sink_id(std::optional<std::uint64_t> id) {
  sink_id_.with([&](auto& held) { held = id; });
}

void ClientShared::set_writer(const protocol::UuidBytes& session, std::optional<std::uint64_t> writer) {
  writers_.with([&](auto& writers) {
    if (writer) {
      writers[session] = *writer;
    } else {
      writers.erase(session);
    }
  });
}

bool ClientShared::writes_to(const protocol::UuidBytes& session) const {
  // Read before the writers' lock is taken, so the two locks are not held together. With own id 7,
  // a session whose writer is 7 gives true; writer 9, no noted writer or no own id gives false.
  auto own = sink_id();
  return own && writers_.with([&](const auto& writers) {
    auto it = writers.find(session);
    return it != writers.end() && it->second == own;
  });
}

void client_reader_loop(protocol::InputStream& reader, ClientShared& shared) {
  for (;;) {
    auto frame = protocol::read_frame(reader);
    // Any failed read ends the loop for good, whether the stream closed or a frame could not be
    // read.
    if (!frame) break;
    // Handlers run on this thread, so a slow callback or event sink delays every later frame,
    // replies included.
    route(shared, *frame);
  }
  shared.reader_ended();
}

void client_writer_loop(protocol::OutputStream& writer, protocol::BoundedQueue<ClientFrame>& queue,
                        ClientShared& shared) {
  // A failed write ends the loop, because the stream may have stopped in the middle of a frame and
  // the daemon could not tell where the next one starts.
  while (auto frame = queue.pop()) {
    // An oversized payload is refused before any byte of it is written.
    if (!protocol::write_frame(writer, frame->tag, frame->payload)) break;
  }
  // Set before this function returns and the thread lets the stream go, so a reader that sees the
  // stream end because of it finds the flag already up.
  shared.writer_stopped();
  queue.abandon();
}

}  // namespace quarn::client
