#pragma once
// The frames the session server sends: replies to one connection, and the
// session events and output that go to every sink of a session.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "daemon/connection_context.h"
#include "protocol/binary_bodies.h"
#include "protocol/error_reply.h"
#include "protocol/json_frame.h"
#include "protocol/reply_path.h"
#include "protocol/out_frame.h"

namespace quarn::daemon {

inline void send_error_reply(const ConnectionContext& ctx, const protocol::ErrorReply& reply) {
  protocol::send_error_reply(ctx.sender, reply);
}
inline void send_ack(const ConnectionContext& ctx, std::uint32_t id) { protocol::send_ack(ctx.sender, id); }

// Reads a request body, or answers "bad " and the record's name with id 0.
template <class Request>
std::optional<Request> read_or_reply(const protocol::Frame& frame, const ConnectionContext& ctx) {
  auto request = protocol::decode_json<Request>(frame.payload);
  if (request.ok()) return std::move(*request);
  send_error_reply(ctx, protocol::errors::bad_body(Request::json_record().name));
  return std::nullopt;
}

// The id of a body read as OpOnly; 0 when it does not read.
std::uint32_t op_only_id(const protocol::Frame& frame);

protocol::OutFrame writer_changed_frame(const protocol::UuidBytes& uuid, std::optional<std::uint64_t> writer);
protocol::OutFrame exited_frame(const protocol::UuidBytes& uuid, int code);
protocol::OutFrame session_data_frame(protocol::FrameTag tag, const protocol::UuidBytes& uuid,
                                      std::span<const std::uint8_t> data);

}  // namespace quarn::daemon
