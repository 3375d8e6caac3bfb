/*
 * Routes each request through a table of 256 handlers indexed by the tag byte and built at compile
 * time from the two message lists. Session tags lead to the handle specializations, file tags to a
 * wrapper that needs only the connection's sender. A tag without a handler gets an error reply,
 * and the connection goes on.
 */
#include "daemon/dispatch.h"

#include <array>

#include "daemon/files/file_service.h"
#include "daemon/replies.h"

namespace quarn::daemon {

using protocol::FrameTag;

namespace {

Flow reserved_for_v2(const protocol::Frame& frame, const ConnectionContext& ctx) {
  send_error_reply(ctx, protocol::errors::reserved_for_v2(frame.payload));
  return Flow::next;
}

template <FrameTag Tag>
Flow serve_file(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState&) {
  files::serve_file_request<Tag>(frame, ctx.sender);
  return Flow::next;
}

constexpr std::array<Handler, 256> make_table() {
  // Value initialization leaves each slot null, which is how dispatch_request recognizes a tag
  // that neither list fills.
  std::array<Handler, 256> table{};
#define QUARN_ROUTE_SESSION(name, byte, record, codec) table[byte] = &handle<FrameTag::name>;
  QUARN_SESSION_REQUESTS(QUARN_ROUTE_SESSION)
#undef QUARN_ROUTE_SESSION
#define QUARN_ROUTE_FILE(name, byte, record, codec) table[byte] = &serve_file<FrameTag::name>;
  QUARN_FILE_REQUESTS(QUARN_ROUTE_FILE)
#undef QUARN_ROUTE_FILE
  return table;
}

constexpr std::array<Handler, 256> kTable = make_table();

}  // namespace

template <>
Flow handle<FrameTag::Stats>(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState&) {
  return reserved_for_v2(frame, ctx);
}

template <>
Flow handle<FrameTag::Foreground>(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState&) {
  return reserved_for_v2(frame, ctx);
}

template <>
Flow handle<FrameTag::BeginPair>(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState&) {
  send_error_reply(ctx, protocol::errors::pairing_unsupported(frame.payload));
  return Flow::next;
}

Flow dispatch_request(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server) {
  // The cast to an unsigned byte limits the index to 0 through 255, so whatever tag a frame
  // carries stays inside the table.
  if (Handler handler = kTable[static_cast<std::uint8_t>(frame.tag)]) return handler(frame, ctx, server);
  send_error_reply(ctx, protocol::errors::unexpected_tag());
  return Flow::next;
}

}  // namespace quarn::daemon
