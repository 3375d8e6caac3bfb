/*
 * Turns a file request frame into a typed record, runs the respond() overload chosen by that
 * record's type, and sends the result. The tag fixes the record type at compile time, so decoding,
 * operation and reply form are all selected without a runtime switch.
 */
#include "daemon/files/file_service.h"

#include "daemon/files/file_ops.h"
#include "protocol/json_frame.h"
#include "protocol/message_records.h"
#include "protocol/reply_path.h"

namespace quarn::daemon::files {
namespace {

using protocol::FrameSender;
using protocol::FrameTag;

template <class Reply>
void deliver(const FrameSender& sender, Answer<Reply> answer) {
  if (auto* error = std::get_if<protocol::ErrorReply>(&answer)) {
    protocol::send_error_reply(sender, *error);
  } else if constexpr (std::is_same_v<Reply, protocol::Bytes>) {
    protocol::send_pull_data(sender, std::get<Reply>(std::move(answer)));
  } else {
    protocol::send_reply(sender, std::get<Reply>(answer));
  }
}

// Takes a bare record, as CurrentDir's respond() returns. A variant matches both overloads, but
// the one above is more specialized and wins.
template <class Reply>
void deliver(const FrameSender& sender, Reply reply) {
  protocol::send_reply(sender, reply);
}

template <class Request>
std::optional<Request> read_request(const protocol::Frame& frame) {
  if constexpr (std::is_same_v<Request, protocol::PushFileView>) {
    return protocol::parse_push_file(frame.payload);
  } else {
    auto request = protocol::decode_json<Request>(frame.payload);
    if (!request) return std::nullopt;
    return std::move(*request);
  }
}

}  // namespace

// A body that does not read is answered "bad <kind>" with id 0; CurrentDir
// alone is never refused and answers such a body with id 0.
template <FrameTag Tag>
void serve_file_request(const protocol::Frame& frame, const FrameSender& sender) {
  using Request = protocol::RecordOf<Tag>;
  auto request = read_request<Request>(frame);
  if constexpr (Tag == FrameTag::CurrentDir) {
    if (!request) request = Request{};
  }
  // Returning here also keeps the dereference below from touching an empty optional.
  if (!request) return protocol::send_error_reply(sender, protocol::errors::bad_body(protocol::to_string(Tag)));
  deliver(sender, respond(*request));
}

// The template's body is visible only here and callers see extern declarations, so each file tag
// needs its instance from this list.
#define QUARN_FILE_SERVICE_INSTANCE(name, byte, record, codec) \
  template void serve_file_request<FrameTag::name>(const protocol::Frame&, const FrameSender&);
QUARN_FILE_REQUESTS(QUARN_FILE_SERVICE_INSTANCE)
#undef QUARN_FILE_SERVICE_INSTANCE

}  // namespace quarn::daemon::files
