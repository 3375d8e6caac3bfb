// PullFile and PushFile: files moved in chunks of at most MAX_CHUNK bytes.
#include <algorithm>

#include "daemon/files/file_ops.h"
#include "daemon/files/path_text.h"
#include "platform/file_access.h"

namespace quarn::daemon::files {
using protocol::errors::FileFailure;
using protocol::errors::file_failure;

// Stateless between chunks: the file is opened, measured and sought anew for each request, so the
// caller carries the offset forward itself.
Answer<protocol::Bytes> respond(const protocol::PullFile& request) {
  auto fail_with = [&](FileFailure failure, const std::error_code& ec) {
    return file_failure(failure, request.id, platform::error_text(ec));
  };
  auto path = os_path(request.path, FileFailure::open_file, request.id);
  if (!path) return path.error();
  auto file = platform::open_regular(*path, platform::OpenMode::read);
  if (!file) return fail_with(FileFailure::open_file, file.error());
  auto length = file->size();
  if (!length) return fail_with(FileFailure::pull_stat_file, length.error());
  if (auto sought = file->seek(request.offset); !sought) return fail_with(FileFailure::seek_file, sought.error());

  // Never past the length just read: a file that keeps growing is read as
  // large as it was when this request looked.
  const std::uint64_t left = request.offset < *length ? *length - request.offset : 0;
  // The smallest of the three bounds wins: at offset 90 of a 100-byte file, a len of 50 gives a
  // want of 10. An offset at or past the end gives 0 and an empty reply.
  const std::size_t want = static_cast<std::size_t>(
      std::min<std::uint64_t>({request.len, protocol::MAX_CHUNK, left}));
  std::vector<char> data(want);
  auto got = file->read_full(data);
  if (!got) return fail_with(FileFailure::pull_read_file, got.error());
  // A short read means the file shrank after it was measured. Otherwise the end is where offset
  // plus got reaches the length: 40 bytes from offset 60 of 100 already say eof, with no extra
  // empty pull. The test for an offset past the end comes before the subtraction, which would wrap
  // around.
  const bool eof = *got < want || request.offset >= *length || *length - request.offset <= *got;
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(data.data()), *got);
  return protocol::encode_pull_file_reply(request.id, eof, bytes);
}

Answer<protocol::PushFileReply> respond(const protocol::PushFileView& request) {
  // Checked before the file is opened, since opening at offset 0 would already have truncated it.
  if (request.data.size() > protocol::MAX_CHUNK) return protocol::errors::chunk_exceeds_max_chunk(request.id);
  auto fail_with = [&](FileFailure failure, const std::error_code& ec) {
    return file_failure(failure, request.id, platform::error_text(ec));
  };
  auto path = os_path(request.path, FileFailure::open_file, request.id);
  if (!path) return path.error();
  // The chunk at offset 0 starts the file over, so it has to come first: sent later, it would
  // discard the chunks already written. A chunk at another offset needs the file to exist.
  const auto mode = request.offset == 0 ? platform::OpenMode::write_create_truncate : platform::OpenMode::write_existing;
  auto file = platform::open_regular(*path, mode);
  if (!file) return fail_with(FileFailure::open_file, file.error());
  if (request.offset != 0) {
    if (auto sought = file->seek(request.offset); !sought) return fail_with(FileFailure::seek_file, sought.error());
  }
  auto data = std::string_view(reinterpret_cast<const char*>(request.data.data()), request.data.size());
  if (auto written = file->write_all(data); !written) return fail_with(FileFailure::push_write_file, written.error());
  return protocol::PushFileReply{request.id};
}

}  // namespace quarn::daemon::files
