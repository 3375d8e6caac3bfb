// MkdirPath, RemovePath, MovePath and CopyPath.
#include <algorithm>
#include <filesystem>

#include "daemon/files/file_ops.h"
#include "daemon/files/path_text.h"
#include "platform/file_access.h"

namespace quarn::daemon::files {
namespace fs = std::filesystem;
using protocol::errors::FileFailure;
using protocol::errors::file_failure;

namespace {

std::error_code create_parents(const fs::path& path) {
  std::error_code ec;
  if (path.has_parent_path() && !path.parent_path().empty()) fs::create_directories(path.parent_path(), ec);
  return ec;
}

// A FIFO, a socket or a device somewhere in what a copy would read: it has
// no contents to copy (reading one waits, or never ends), so the copy is
// refused before anything is written, and the caller can copy the rest
// itself and say what it left out. Links count as what they lead to.
std::error_code holds_unreadable(const fs::path& src) {
  std::error_code ec;
  auto status = fs::symlink_status(src, ec);
  if (ec) return {};  // the copy itself meets and reports it
  if (fs::is_directory(status)) {
    fs::directory_iterator it(src, ec);
    if (ec) return {};
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return {};
      if (auto found = holds_unreadable(it->path())) return found;
    }
    return {};
  }
  auto target = fs::status(src, ec);
  if (ec || fs::is_regular_file(target) || fs::is_directory(target)) return {};
  return platform::not_regular_file_error();
}

// A link is copied as what it leads to; a folder with everything in it, in
// listing order. The first failure ends the copy and what is done stays.
std::error_code copy_recursive(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  auto status = fs::symlink_status(src, ec);
  if (ec) return ec;
  if (!fs::is_directory(status)) {
    if ((ec = create_parents(dst))) return ec;
    auto from = platform::OsText::from_path(src);
    auto to = platform::OsText::from_path(dst);
    if (!from || !to) return from ? to.error() : from.error();
    auto copied = platform::copy_regular_file(*from, *to);
    return copied ? std::error_code{} : copied.error();
  }
  fs::create_directories(dst, ec);
  if (ec) return ec;
  fs::directory_iterator it(src, ec);
  if (ec) return ec;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return ec;
    if (auto child = copy_recursive(it->path(), dst / it->path().filename())) return child;
  }
  return ec;
}

// A folder copied into itself would grow without end: refused before
// anything is written.
bool lands_inside(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(src, ec))) return false;
  fs::path from = fs::canonical(src, ec);
  if (ec) return false;
  fs::path to = fs::weakly_canonical(fs::absolute(dst, ec), ec);
  if (ec) return false;
  auto [f, t] = std::mismatch(from.begin(), from.end(), to.begin(), to.end());
  return f == from.end();
}

}  // namespace

Answer<protocol::MkdirPathReply> respond(const protocol::MkdirPath& request) {
  auto path = os_path(request.path, FileFailure::create_dir, request.id);
  if (!path) return path.error();
  std::error_code ec;
  fs::create_directories(path->path(), ec);
  if (ec) return file_failure(FileFailure::create_dir, request.id, platform::error_text(ec));
  return protocol::MkdirPathReply{request.id};
}

Answer<protocol::RemovePathReply> respond(const protocol::RemovePath& request) {
  auto checked = os_path(request.path, FileFailure::stat_path, request.id);
  if (!checked) return checked.error();
  const fs::path path = checked->path();
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec) return file_failure(FileFailure::stat_path, request.id, platform::error_text(ec));
  // A link, to a folder or not, goes alone; what it leads to is never touched.
  if (fs::is_directory(status)) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  if (ec) return file_failure(FileFailure::delete_path, request.id, platform::error_text(ec));
  return protocol::RemovePathReply{request.id};
}

Answer<protocol::MovePathReply> respond(const protocol::MovePath& request) {
  auto src = os_path(request.src, FileFailure::rename, request.id);
  if (!src) return src.error();
  auto dst = os_path(request.dst, FileFailure::rename, request.id);
  if (!dst) return dst.error();
  std::error_code ec;
  fs::rename(src->path(), dst->path(), ec);
  if (ec) return file_failure(FileFailure::rename, request.id, platform::error_text(ec));
  return protocol::MovePathReply{request.id};
}

Answer<protocol::CopyPathReply> respond(const protocol::CopyPath& request) {
  auto src_text = os_path(request.src, FileFailure::copy, request.id);
  if (!src_text) return src_text.error();
  auto dst_text = os_path(request.dst, FileFailure::copy, request.id);
  if (!dst_text) return dst_text.error();
  const fs::path src = src_text->path(), dst = dst_text->path();
  std::error_code ec = lands_inside(src, dst) ? std::make_error_code(std::errc::invalid_argument)
                                              : holds_unreadable(src);
  if (!ec) ec = copy_recursive(src, dst);
  if (ec) return file_failure(FileFailure::copy, request.id, platform::error_text(ec));
  return protocol::CopyPathReply{request.id};
}

}  // namespace quarn::daemon::files
