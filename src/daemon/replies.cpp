/*
 * Builds the frames that tell a session's sinks of a new writer, an exit or output, and reads the
 * id of simple requests.
 */
#include "daemon/replies.h"

#include "daemon/uuid_parse.h"
#include "protocol/session_requests.h"

namespace quarn::daemon {

using protocol::FrameTag;

std::uint32_t op_only_id(const protocol::Frame& frame) {
  auto body = protocol::decode_json<protocol::OpOnly>(frame.payload);
  return body.ok() ? body->id : 0;
}

protocol::OutFrame writer_changed_frame(const protocol::UuidBytes& uuid, std::optional<std::uint64_t> writer) {
  // Id 0, since the event answers no request; an empty writer means the role is free.
  return protocol::OutFrame(protocol::encode_writer_changed_frame({0, uuid_text(uuid), writer}));
}

protocol::OutFrame exited_frame(const protocol::UuidBytes& uuid, int code) {
  return protocol::OutFrame(protocol::encode_exited_frame({0, "exited", uuid_text(uuid), code}));
}

protocol::OutFrame session_data_frame(FrameTag tag, const protocol::UuidBytes& uuid,
                                      std::span<const std::uint8_t> data) {
  // Raw bytes after the UUID, not JSON.
  return protocol::OutFrame(protocol::Frame{tag, protocol::encode_session_body(uuid, data)});
}

}  // namespace quarn::daemon
