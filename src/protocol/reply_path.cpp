/*
 * Hands encoded frames to a connection's sender; error replies and pulled file data both pass the
 * size check in send_frame.
 */
#include "protocol/reply_path.h"

namespace quarn::protocol {

bool send_frame(const FrameSender& sender, Frame frame, std::uint32_t error_id) {
  if (frame.payload.size() > MAX_PAYLOAD)
    frame = encode_error_reply_frame(errors::reply_too_large(error_id));
  return sender.offer(OutFrame(std::move(frame)));
}

void send_error_reply(const FrameSender& sender, const ErrorReply& reply) {
  send_frame(sender, encode_error_reply_frame(reply), reply.id);
}

void send_pull_data(const FrameSender& sender, Bytes body) {
  // Parsed only for the id an oversize error would carry; an unreadable body gives 0.
  auto view = parse_pull_file_reply(body);
  send_frame(sender, Frame{FrameTag::PullFileReply, std::move(body)}, view ? view->id : 0);
}

}  // namespace quarn::protocol
