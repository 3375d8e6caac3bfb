#include <chrono>
#include <thread>

#include "daemon/replies.h"
#include "daemon/session_handlers.h"
#include "daemon/uuid_parse.h"
#include "protocol/binary_bodies.h"
#include "protocol/json_frame.h"
#include "protocol/session_replies.h"
#include "protocol/session_requests.h"

namespace quarn::daemon {

namespace {

using protocol::FrameTag;

constexpr auto kScrollbackPatience = std::chrono::seconds(2);
constexpr auto kScrollbackRetry = std::chrono::milliseconds(5);

void resize_session(Session& session, std::uint16_t rows, std::uint16_t cols) {
  std::lock_guard lock(session.master_mutex);
  (void)session.master.resize({rows, cols});
}

// Parses a uuid field, or answers "bad uuid" and gives nothing.
std::optional<UuidBytes> uuid_or_reply(const ConnectionContext& ctx, std::uint32_t id, const std::string& text) {
  auto uuid = parse_uuid(text);
  if (!uuid) send_error_reply(ctx, id, "protocol", "bad uuid");
  return uuid;
}

std::shared_ptr<Session> session_or_reply(const ConnectionContext& ctx, ServerState& server, std::uint32_t id,
                                          const UuidBytes& uuid) {
  auto session = server.registry->find_session(uuid);
  if (!session) send_error_reply(ctx, id, "nosession", "unknown uuid");
  return session;
}

}  // namespace

Flow handle_attach(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server) {
  auto req = read_or_reply<protocol::Attach>(frame, ctx, "bad Attach");
  if (!req) return Flow::next;
  auto uuid = uuid_or_reply(ctx, req->id, req->uuid);
  if (!uuid) return Flow::next;
  auto session = session_or_reply(ctx, server, req->id, *uuid);
  if (!session) return Flow::next;
  resize_session(*session, req->rows, req->cols);

  std::optional<protocol::OutFrame> scrollback;
  QueueResult first_offer = QueueResult::queued;
  {
    // The reader appends and broadcasts under this lock too, so the replay
    // ends exactly where this sink's live output begins, and the replies
    // below are queued before any later output.
    std::lock_guard ring_lock(session->ring_mutex);
    RingSlice slice = ring_read_since(session->ring, req->sinceOffset);
    bool reset = req->sinceOffset >= 0 && slice.to_offset < static_cast<std::uint64_t>(req->sinceOffset);
    std::uint64_t dropped = 0;
    if (req->sinceOffset >= 0 && !reset && slice.from_offset > static_cast<std::uint64_t>(req->sinceOffset))
      dropped = slice.from_offset - static_cast<std::uint64_t>(req->sinceOffset);
    add_sink(*session, ctx);
    claim_writer(*session, *uuid, ctx.sink_id, ctx.identity);
    protocol::send_attached(ctx.sender, {req->id, req->uuid, session->shell_pid, slice.from_offset,
                                         slice.to_offset, *ctx.epoch, reset, dropped});
    if (!slice.bytes.empty()) {
      scrollback = session_data_frame(FrameTag::Scrollback, *uuid, slice.bytes);
      first_offer = ctx.send(*scrollback);
    }
  }
  if (!scrollback || first_offer == QueueResult::queued) return Flow::next;

  // A client with a full queue gets a little time to drain it; the session's
  // reader never waits for it.
  auto deadline = std::chrono::steady_clock::now() + kScrollbackPatience;
  QueueResult offer = first_offer;
  while (offer == QueueResult::full && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kScrollbackRetry);
    offer = ctx.send(*scrollback);
  }
  if (offer != QueueResult::queued) remove_sinks_of(*session, ctx.sink_id);
  return Flow::next;
}

Flow handle_input(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server) {
  auto body = protocol::parse_session_body(frame.payload);
  if (!body) return Flow::next;
  auto session = server.registry->find_session(body->session);
  if (!session) return Flow::next;
  {
    std::lock_guard lock(session->writer_mutex);
    if (session->writer != ctx.sink_id) return Flow::next;
  }
  std::lock_guard lock(session->input_mutex);
  (void)session->input.write_all(protocol::as_text(body->data));
  return Flow::next;
}

Flow handle_resize(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server) {
  auto req = read_or_reply<protocol::Resize>(frame, ctx, "bad Resize");
  if (!req) return Flow::next;
  if (auto uuid = parse_uuid(req->uuid)) {
    if (auto session = server.registry->find_session(*uuid)) resize_session(*session, req->rows, req->cols);
  }
  send_ack(ctx, req->id);
  return Flow::next;
}

Flow handle_detach(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server) {
  auto req = protocol::decode_json<protocol::Detach>(frame.payload);
  if (!req.ok()) {
    send_ack(ctx, 0);
    return Flow::next;
  }
  for (const auto& text : req->uuids) {
    auto uuid = parse_uuid(text);
    if (!uuid) continue;
    auto session = server.registry->find_session(*uuid);
    if (!session) continue;
    remove_sinks_of(*session, ctx.sink_id);
    release_writer(*session, *uuid, ctx.sink_id);
  }
  send_ack(ctx, req->id);
  return Flow::next;
}

Flow handle_take_write(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server) {
  auto req = read_or_reply<protocol::TakeWrite>(frame, ctx, "bad TakeWrite");
  if (!req) return Flow::next;
  auto uuid = uuid_or_reply(ctx, req->id, req->uuid);
  if (!uuid) return Flow::next;
  auto session = session_or_reply(ctx, server, req->id, *uuid);
  if (!session) return Flow::next;
  take_writer(*session, *uuid, ctx.sink_id, ctx.identity);
  send_ack(ctx, req->id);
  return Flow::next;
}

Flow handle_release_write(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server) {
  auto req = read_or_reply<protocol::ReleaseWrite>(frame, ctx, "bad ReleaseWrite");
  if (!req) return Flow::next;
  auto uuid = uuid_or_reply(ctx, req->id, req->uuid);
  if (!uuid) return Flow::next;
  if (auto session = server.registry->find_session(*uuid)) release_writer(*session, *uuid, ctx.sink_id);
  send_ack(ctx, req->id);
  return Flow::next;
}

}  // namespace quarn::daemon
