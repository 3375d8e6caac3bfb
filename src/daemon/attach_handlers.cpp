#include <algorithm>
#include <chrono>
#include <span>

#include "daemon/replies.h"
#include "daemon/dispatch.h"
#include "daemon/session_delivery.h"
#include "daemon/uuid_parse.h"
#include "protocol/binary_bodies.h"
#include "protocol/json_frame.h"
#include "protocol/session_replies.h"
#include "protocol/session_requests.h"

namespace quarn::daemon {

namespace {

using protocol::FrameTag;

void resize_session(Session& session, std::uint16_t rows, std::uint16_t cols) {
  session.master.with([&](platform::PtyMaster& master) { (void)master.resize({rows, cols}); });
}

// Parses a uuid field, or answers "bad uuid" and gives nothing.
std::optional<UuidBytes> uuid_or_reply(const ConnectionContext& ctx, std::uint32_t id, const std::string& text) {
  auto uuid = parse_uuid(text);
  if (!uuid) send_error_reply(ctx, protocol::errors::bad_uuid(id));
  return uuid;
}

std::shared_ptr<Session> session_or_reply(const ConnectionContext& ctx, ServerState& server, std::uint32_t id,
                                          const UuidBytes& uuid) {
  auto session = server.registry->find_session(uuid);
  if (!session) send_error_reply(ctx, protocol::errors::unknown_uuid(id));
  return session;
}

}  // namespace

template <>
Flow handle<protocol::FrameTag::Attach>(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server) {
  auto req = read_or_reply<protocol::Attach>(frame, ctx);
  if (!req) return Flow::next;
  auto uuid = uuid_or_reply(ctx, req->id, req->uuid);
  if (!uuid) return Flow::next;
  auto session = session_or_reply(ctx, server, req->id, *uuid);
  if (!session) return Flow::next;
  resize_session(*session, req->rows, req->cols);

  // The reader appends under the ring lock too, so the replay ends exactly
  // where this sink's output goes on. The sink takes nothing until the
  // reply is queued; then the replay, and what came since, follow as its
  // connection has room, and the reader never waits for them.
  RingSlice slice;
  {
    auto ring = session->ring.lock();
    slice = ring_read_since(*ring, req->sinceOffset);
    hold_sink(*session, ctx, slice.to_offset, std::move(slice.bytes));
  }
  bool reset = req->sinceOffset >= 0 && slice.to_offset < static_cast<std::uint64_t>(req->sinceOffset);
  std::uint64_t dropped = 0;
  if (req->sinceOffset >= 0 && !reset && slice.from_offset > static_cast<std::uint64_t>(req->sinceOffset))
    dropped = slice.from_offset - static_cast<std::uint64_t>(req->sinceOffset);
  claim_writer(*session, *uuid, ctx.sink_id, ctx.identity);
  protocol::Attached attached{req->id, req->uuid, session->shell_pid, slice.from_offset,
                              slice.to_offset, *ctx.epoch, reset, dropped};
  if (ctx.output->send(protocol::OutFrame(protocol::encode_attached_frame(attached))) != QueueResult::queued) {
    // A client that reads nothing would never take the replay either; as
    // with a replay that cannot be queued, it no longer watches the session.
    remove_sinks_of(*session, ctx.sink_id);
    return Flow::next;
  }
  release_sink(*session, ctx.sink_id);
  return Flow::next;
}

template <>
Flow handle<protocol::FrameTag::Input>(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server) {
  auto body = protocol::parse_session_body(frame.payload);
  if (!body) return Flow::next;
  auto session = server.registry->find_session(body->session);
  if (!session) return Flow::next;
  bool writes = session->writer.with([&](Session::WriterRole& role) { return role.sink == ctx.sink_id; });
  if (!writes) return Flow::next;
  // Queued without waiting for the program to read, so this connection's
  // next request is served at once; what does not fit is refused, and the
  // writer hears so, since Input has no reply of its own.
  if (std::size_t refused = session->input.offer(protocol::as_text(body->data)); refused > 0) {
    send_error_reply(ctx, protocol::errors::input_refused(uuid_text(body->session), refused));
  }
  return Flow::next;
}

template <>
Flow handle<protocol::FrameTag::Resize>(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server) {
  auto req = read_or_reply<protocol::Resize>(frame, ctx);
  if (!req) return Flow::next;
  if (auto uuid = parse_uuid(req->uuid)) {
    if (auto session = server.registry->find_session(*uuid)) resize_session(*session, req->rows, req->cols);
  }
  send_ack(ctx, req->id);
  return Flow::next;
}

template <>
Flow handle<protocol::FrameTag::Detach>(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server) {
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

template <>
Flow handle<protocol::FrameTag::TakeWrite>(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server) {
  auto req = read_or_reply<protocol::TakeWrite>(frame, ctx);
  if (!req) return Flow::next;
  auto uuid = uuid_or_reply(ctx, req->id, req->uuid);
  if (!uuid) return Flow::next;
  auto session = session_or_reply(ctx, server, req->id, *uuid);
  if (!session) return Flow::next;
  take_writer(*session, *uuid, ctx.sink_id, ctx.identity);
  send_ack(ctx, req->id);
  return Flow::next;
}

template <>
Flow handle<protocol::FrameTag::ReleaseWrite>(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server) {
  auto req = read_or_reply<protocol::ReleaseWrite>(frame, ctx);
  if (!req) return Flow::next;
  auto uuid = uuid_or_reply(ctx, req->id, req->uuid);
  if (!uuid) return Flow::next;
  if (auto session = server.registry->find_session(*uuid)) release_writer(*session, *uuid, ctx.sink_id);
  send_ack(ctx, req->id);
  return Flow::next;
}

}  // namespace quarn::daemon
