#include "daemon/files/file_service.h"

#include <string_view>

#include "daemon/files/file_ops.h"
#include "protocol/json_frame.h"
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

// A body that does not read is answered "bad <record>" with id 0.
template <class Request, class Op>
void serve_json(const protocol::Frame& frame, const FrameSender& sender, std::string_view name, Op op) {
  auto request = protocol::decode_json<Request>(frame.payload);
  if (!request) return protocol::send_error_reply(sender, protocol::errors::bad_body(name));
  deliver(sender, op(*request));
}

}  // namespace

bool serve_file_request(const protocol::Frame& frame, const FrameSender& sender) {
  switch (frame.tag) {
    case FrameTag::ListDir:
      serve_json<protocol::ListDir>(frame, sender, "ListDir", list_dir);
      return true;
    case FrameTag::StatPath:
      serve_json<protocol::StatPath>(frame, sender, "StatPath", stat_path);
      return true;
    case FrameTag::MkdirPath:
      serve_json<protocol::MkdirPath>(frame, sender, "MkdirPath", mkdir_path);
      return true;
    case FrameTag::RemovePath:
      serve_json<protocol::RemovePath>(frame, sender, "RemovePath", remove_path);
      return true;
    case FrameTag::MovePath:
      serve_json<protocol::MovePath>(frame, sender, "MovePath", move_path);
      return true;
    case FrameTag::CopyPath:
      serve_json<protocol::CopyPath>(frame, sender, "CopyPath", copy_path);
      return true;
    case FrameTag::PullFile:
      serve_json<protocol::PullFile>(frame, sender, "PullFile", pull_file);
      return true;
    case FrameTag::PreviewFile:
      serve_json<protocol::PreviewFile>(frame, sender, "PreviewFile", preview_file);
      return true;
    case FrameTag::WriteFile:
      serve_json<protocol::WriteFile>(frame, sender, "WriteFile", write_file);
      return true;
    case FrameTag::WriteTempFile:
      serve_json<protocol::WriteTempFile>(frame, sender, "WriteTempFile", write_temp_file);
      return true;
    case FrameTag::PushFile: {
      auto push = protocol::parse_push_file(frame.payload);
      if (!push) {
        protocol::send_error_reply(sender, protocol::errors::bad_body("PushFile"));
      } else {
        deliver(sender, push_file(*push));
      }
      return true;
    }
    case FrameTag::CurrentDir: {
      // Never refused: a body that does not read is answered with id 0.
      auto request = protocol::decode_json<protocol::CurrentDir>(frame.payload);
      protocol::send_reply(sender, current_dir(request ? request->id : 0));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace quarn::daemon::files
