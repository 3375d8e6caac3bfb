// ListDir and StatPath.
#include <filesystem>

#include "daemon/files/file_ops.h"
#include "daemon/files/name_order.h"
#include "daemon/files/path_text.h"
#include "platform/file_access.h"

namespace quarn::daemon::files {
namespace fs = std::filesystem;
using protocol::errors::FileFailure;
using protocol::errors::file_failure;

Answer<protocol::ListDirReply> respond(const protocol::ListDir& request) {
  auto folder = os_path(request.path, FileFailure::list_directory, request.id);
  if (!folder) return folder.error();
  std::error_code ec;
  // Opening the folder is the step whose failure refuses the whole request; trouble with a single
  // entry later only leaves that entry out.
  fs::directory_iterator it(folder->path(), ec);
  if (ec) return file_failure(FileFailure::list_directory, request.id, platform::error_text(ec));

  protocol::ListDirReply reply;
  reply.id = request.id;
  reply.path = request.path;
  reply.parent = parent_text(request.path);
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // A read error part way ends the loop, and the entries gathered so far are still sent as a
    // normal reply.
    if (ec) break;
    const fs::path& path = it->path();
    std::error_code entry_ec;
    // Links are followed first, so a link to a folder is listed as a folder.
    auto info = describe_followed(path);
    if (!info) info = describe_itself(path, entry_ec);  // a broken link, no access
    if (!info) continue;                                 // an entry that cannot be read
    info->name = text_of(path.filename());
    // Built on the path as the client sent it: "src/" and "a.txt" give "src/a.txt".
    info->path = join_text(request.path, info->name);
    reply.entries.push_back(std::move(*info));
  }
  // Sorting reads isDir and name, so it must come after both are set.
  sort_entries(reply.entries);
  return reply;
}

Answer<protocol::StatPathReply> respond(const protocol::StatPath& request) {
  auto checked = os_path(request.path, FileFailure::stat_path, request.id);
  if (!checked) return checked.error();
  const fs::path path = checked->path();
  auto info = describe_followed(path);
  if (!info) {
    std::error_code ec;
    // Reached when the target cannot be examined; the error reported is from this second lookup.
    info = describe_itself(path, ec);
    if (!info) return file_failure(FileFailure::stat_path, request.id, platform::error_text(ec));
  }
  // Paths such as "/" or ".." have no last name, so the whole path stands in for it.
  info->name = last_component_text(request.path).value_or(request.path);
  info->path = request.path;
  return protocol::StatPathReply{request.id, std::move(*info)};
}

}  // namespace quarn::daemon::files
