// PreviewFile, WriteFile and CurrentDir.
#include <algorithm>
#include <filesystem>

#include "common/shell_choice.h"
#include "common/text.h"
#include "daemon/files/file_ops.h"
#include "daemon/files/path_text.h"
#include "platform/file_access.h"

namespace quarn::daemon::files {
namespace fs = std::filesystem;
using protocol::errors::FileFailure;
using protocol::errors::file_failure;

// Works in stages: the size from a status that follows links, a bounded read, then the check for
// binary contents. A file over the limit or holding a NUL byte is answered with its flag set and
// no content, not with an error.
Answer<protocol::PreviewFileReply> respond(const protocol::PreviewFile& request) {
  auto checked = os_path(request.path, FileFailure::preview_stat_file, request.id);
  if (!checked) return checked.error();
  std::error_code ec;
  const fs::path path = checked->path();
  auto status = fs::status(path, ec);
  if (ec) return file_failure(FileFailure::preview_stat_file, request.id, platform::error_text(ec));
  std::uint64_t length = 0;
  if (fs::is_regular_file(status)) {
    length = fs::file_size(path, ec);
    if (ec) return file_failure(FileFailure::preview_stat_file, request.id, platform::error_text(ec));
  }
  // A maxBytes of 0 or above PREVIEW_LIMIT counts as PREVIEW_LIMIT, so a request can lower the cap
  // but not raise it.
  const std::uint64_t limit =
      request.maxBytes >= 1 && request.maxBytes <= PREVIEW_LIMIT ? request.maxBytes : PREVIEW_LIMIT;

  protocol::PreviewFileReply reply;
  reply.id = request.id;
  // This stays the size first seen, even when the read below finds the file has grown.
  reply.size = length;
  if (length > limit) {
    reply.tooLarge = true;
    return reply;
  }
  auto file = platform::open_regular(*checked, platform::OpenMode::read);
  if (!file) return file_failure(FileFailure::preview_read_file, request.id, platform::error_text(file.error()));
  // Never more than one byte beyond the limit, which tells a file that grew
  // past it since it was looked at.
  std::string bytes(length + 1, '\0');
  std::size_t got = 0;
  // A buffer left unfilled means the end was reached. A full one means the file is longer than its
  // stated size, so the buffer doubles, up to limit + 1: with a length of 10 and a limit of 100 it
  // goes 11, 22, 44, 88, 101.
  for (;;) {
    auto n = file->read_full(std::span(bytes).subspan(got));
    if (!n) return file_failure(FileFailure::preview_read_file, request.id, platform::error_text(n.error()));
    got += *n;
    if (got < bytes.size() || bytes.size() > limit) break;
    bytes.resize(std::min<std::uint64_t>(limit + 1, bytes.size() * 2));
  }
  if (got > limit) {
    reply.tooLarge = true;
    return reply;
  }
  // The cut must come before the search: the unused tail is zero bytes and would make a text look
  // binary.
  bytes.resize(got);
  if (bytes.find('\0') != std::string::npos) {
    reply.binary = true;
    return reply;
  }
  reply.content = lossy_utf8(bytes);
  return reply;
}

Answer<protocol::WriteFileReply> respond(const protocol::WriteFile& request) {
  auto path = platform::OsText::from(request.path);
  if (!path) return protocol::errors::write_file_failed(request.id, platform::error_text(path.error()));
  auto written = platform::replace_file_contents(*path, request.contents);
  if (!written) return protocol::errors::write_file_failed(request.id, platform::error_text(written.error()));
  return protocol::WriteFileReply{request.id};
}

protocol::CurrentDirReply respond(const protocol::CurrentDir& request) {
  const std::uint32_t id = request.id;
  // Each step is a fallback for the one before, so this request gets a directory in every case and
  // never an error.
  if (auto home = resolve_cwd(std::nullopt)) return {id, *home};
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  if (!ec) return {id, text_of(cwd)};
  return {id, "/"};
}

}  // namespace quarn::daemon::files
