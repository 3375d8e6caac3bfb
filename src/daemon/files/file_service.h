#pragma once
// The file requests as frames: each body is decoded, the operation runs, and
// exactly one reply or error reply is queued on the connection.

#include "protocol/frame_codec.h"
#include "protocol/message_table.h"
#include "protocol/out_frame.h"

namespace quarn::daemon::files {

// Serves one request of the file family (message_table.h), by its tag.
template <protocol::FrameTag Tag>
void serve_file_request(const protocol::Frame& frame, const protocol::FrameSender& sender);

#define QUARN_FILE_SERVICE_EXTERN(name, byte, record, codec) \
  extern template void serve_file_request<protocol::FrameTag::name>(const protocol::Frame&, const protocol::FrameSender&);
QUARN_FILE_REQUESTS(QUARN_FILE_SERVICE_EXTERN)
#undef QUARN_FILE_SERVICE_EXTERN

}  // namespace quarn::daemon::files
