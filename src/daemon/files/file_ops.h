#pragma once
// The daemon's file operations. Each takes its decoded request and answers
// the reply record or the error reply to send; paths are used as sent, with
// the rights of the user the daemon runs as.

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

Answer<protocol::ListDirReply> list_dir(const protocol::ListDir& request);
Answer<protocol::StatPathReply> stat_path(const protocol::StatPath& request);

Answer<protocol::MkdirPathReply> mkdir_path(const protocol::MkdirPath& request);
Answer<protocol::RemovePathReply> remove_path(const protocol::RemovePath& request);
Answer<protocol::MovePathReply> move_path(const protocol::MovePath& request);
Answer<protocol::CopyPathReply> copy_path(const protocol::CopyPath& request);

// The answer is the finished PullFileReply body.
Answer<protocol::Bytes> pull_file(const protocol::PullFile& request);
Answer<protocol::PushFileReply> push_file(const protocol::PushFileView& request);

Answer<protocol::PreviewFileReply> preview_file(const protocol::PreviewFile& request);
Answer<protocol::WriteFileReply> write_file(const protocol::WriteFile& request);
// Never fails: HOME, else the daemon's current folder, else "/".
protocol::CurrentDirReply current_dir(std::uint32_t id);

Answer<protocol::WriteTempFileReply> write_temp_file(const protocol::WriteTempFile& request);

}  // namespace quarn::daemon::files
