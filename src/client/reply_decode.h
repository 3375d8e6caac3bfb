#pragma once
// How every reply is read: an Error frame becomes "{code}: {msg}", any other
// tag is read as the record the request expects (the tag itself is not
// compared), allowing only trailing white space.

#include "client/daemon_client.h"
#include "protocol/error_reply.h"
#include "protocol/json_frame.h"

namespace quarn::client {

// The failure an Error frame stands for; the decoder's text when the error
// reply itself does not read.
inline Unexpected<std::string> error_reply_failure(const ReplyFrame& reply) {
  QUARN_TRY_ASSIGN(auto error, protocol::decode_json<protocol::ErrorReply>(reply.payload));
  return fail(error.code + ": " + error.msg);
}

template <class Record>
Result<Record> decode_reply(const ReplyFrame& reply) {
  if (reply.tag == protocol::FrameTag::Error) return error_reply_failure(reply);
  return protocol::decode_json<Record>(reply.payload);
}

}  // namespace quarn::client
