#pragma once
// The file requests as frames: each body is decoded, the operation runs, and
// exactly one reply or error reply is queued on the connection.

#include "protocol/frame_codec.h"
#include "protocol/out_frame.h"

namespace quarn::daemon::files {

// True when the frame's tag is one of the file requests; it is then answered.
bool serve_file_request(const protocol::Frame& frame, const protocol::FrameSender& sender);

}  // namespace quarn::daemon::files
