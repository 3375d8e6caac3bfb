#pragma once
// The daemon's file operations. Each takes its decoded request and answers
// the reply record or the error reply to send; paths are used as sent, with
// the rights of the user the daemon runs as. They share one name, so the
// service reaches each through its request's record.

#include <cstdint>
#include <variant>

#include "protocol/binary_bodies.h"
#include "protocol/byte_stream.h"
#include "protocol/error_reply.h"
#include "protocol/file_replies.h"
#include "protocol/file_requests.h"

namespace quarn::daemon::files {

template <class Reply>
using Answer = std::variant<Reply, protocol::ErrorReply>;

// The largest file that PreviewFile returns as text.
inline constexpr std::uint64_t PREVIEW_LIMIT = 2 * 1024 * 1024;
// How many pasted files stay in the temporary folder.
inline constexpr std::size_t PASTE_FILES_KEPT = 20;

Answer<protocol::ListDirReply> respond(const protocol::ListDir& request);
Answer<protocol::StatPathReply> respond(const protocol::StatPath& request);

Answer<protocol::MkdirPathReply> respond(const protocol::MkdirPath& request);
Answer<protocol::RemovePathReply> respond(const protocol::RemovePath& request);
Answer<protocol::MovePathReply> respond(const protocol::MovePath& request);
Answer<protocol::CopyPathReply> respond(const protocol::CopyPath& request);

// The answer is the finished PullFileReply body.
Answer<protocol::Bytes> respond(const protocol::PullFile& request);
Answer<protocol::PushFileReply> respond(const protocol::PushFileView& request);

Answer<protocol::PreviewFileReply> respond(const protocol::PreviewFile& request);
Answer<protocol::WriteFileReply> respond(const protocol::WriteFile& request);
// Never fails: HOME, else the daemon's current folder, else "/".
protocol::CurrentDirReply respond(const protocol::CurrentDir& request);

Answer<protocol::WriteTempFileReply> respond(const protocol::WriteTempFile& request);

}  // namespace quarn::daemon::files
