/*
 * Splits and joins paths purely as text, with '/' as the separator, so those steps read nothing
 * from disk and do not resolve "..". The other functions check a sent path for use with the system
 * and read an entry's kind and size, leaving its name and path for the caller to fill in.
 */
#include "daemon/files/path_text.h"

#include "platform/file_access.h"

namespace quarn::daemon::files {
namespace fs = std::filesystem;

namespace {

// Stops at one character, so "///" becomes "/" and not an empty path.
std::string_view without_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

// "/a/b/" gives "/a", "a//b" gives "a", and "/a" gives "/". No value means there is nothing above.
std::optional<std::string> parent_text(std::string_view path) {
  path = without_trailing_separators(path);
  if (path.empty() || path == "/") return std::nullopt;
  auto slash = path.rfind('/');
  // A single relative name has an empty parent, which is distinct from having none.
  if (slash == std::string_view::npos) return std::string();
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return std::string("/");
  return std::string(parent);
}

std::optional<std::string> last_component_text(std::string_view path) {
  path = without_trailing_separators(path);
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::string join_text(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // An empty folder adds no separator, so a relative name does not turn into an absolute path.
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string text_of(const fs::path& path) { return path.native(); }

Result<platform::OsText, protocol::ErrorReply> os_path(std::string_view text, protocol::errors::FileFailure failure,
                                                       std::uint32_t id) {
  auto checked = platform::OsText::from(text);
  if (!checked) return fail(protocol::errors::file_failure(failure, id, platform::error_text(checked.error())));
  return std::move(*checked);
}

std::optional<protocol::FsEntryInfo> describe_followed(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec) return std::nullopt;
  protocol::FsEntryInfo info;
  info.isDir = fs::is_directory(status);
  if (fs::is_regular_file(status)) {
    auto size = fs::file_size(path, ec);
    // The size is a separate lookup and can fail after the status succeeded, for instance if the
    // file has just been removed; the entry is then kept with size 0.
    info.size = ec ? 0 : size;
  }
  return info;
}

// Looks at a link itself, so a link to a folder is not a folder here and size keeps its default.
// The error goes back through `ec` for the caller to report.
std::optional<protocol::FsEntryInfo> describe_itself(const fs::path& path, std::error_code& ec) {
  auto status = fs::symlink_status(path, ec);
  if (ec) return std::nullopt;
  protocol::FsEntryInfo info;
  info.isDir = fs::is_directory(status);
  return info;
}

}  // namespace quarn::daemon::files
