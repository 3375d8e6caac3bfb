#include "app/local_files.h"

#include <filesystem>
#include <system_error>

#include "platform/os_error.h"
#include "platform/path_metadata.h"

namespace quarn::app {
namespace {

namespace fs = std::filesystem;

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whole milliseconds since 1970, truncated toward zero; none before it.
std::optional<std::uint64_t> unix_millis(std::int64_t ns) {
  if (ns < 0) return std::nullopt;
  return static_cast<std::uint64_t>(ns / 1'000'000);
}

LocalDirEntry describe(const fs::directory_entry& entry, std::string_view folder) {
  LocalDirEntry out;
  // The name's own bytes, whatever they are: the page shows what is not
  // UTF-8 as replacement characters and hands the bytes back for actions.
  out.name = entry.path().filename().native();
  out.path = join_listed(folder, out.name);
  std::error_code ec;
  // A plain folder is known from the listing alone.
  bool link = entry.is_symlink(ec);
  if (!link && entry.is_directory(ec)) {
    out.isDir = true;
    return out;
  }
  auto meta = platform::metadata_following(entry.path().native());
  if (!meta) return out;
  out.isDir = meta->is_dir;
  out.size = meta->size;
  out.mtime = unix_millis(meta->modified_ns);
  return out;
}

}  // namespace

char list_separator(std::string_view path) {
  if (path.size() >= 2) {
    if (path[0] == '\\' && path[1] == '\\') return '\\';
    if (ascii_letter(path[0]) && path[1] == ':' && (path.size() == 2 || path[2] == '/' || path[2] == '\\'))
      return '\\';
  }
  return '/';
}

std::string join_listed(std::string_view folder, std::string_view name) {
  char separator = list_separator(folder);
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
  std::string out(folder);
  out += separator;
  out += name;
  return out;
}

Result<std::vector<LocalDirEntry>> list_local(const std::string& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return fail(platform::os_error_text(ec.value()));
  std::vector<LocalDirEntry> out;
  // A step that fails ends the listing with what was read so far.
  while (it != fs::directory_iterator()) {
    out.push_back(describe(*it, path));
    it.increment(ec);
    if (ec) break;
  }
  return out;
}

namespace {

struct LocalPathArgs {
  std::string path;
  static constexpr auto json_record() { return json::record("LocalPathArgs", json::field("path", &LocalPathArgs::path)); }
};

BodyResult fs_list_local(CommandEnv&, LocalPathArgs a) {
  QUARN_TRY_ASSIGN(auto entries, list_local(a.path));
  return CommandAnswer::json_text(json::write(entries));
}

BodyResult current_dir(CommandEnv&, NoArgs) {
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  if (ec) return fail(platform::os_error_text(ec.value()));
  return CommandAnswer::json_text(json::write(here.native()));
}

// A listing reads the file system, so it leaves the caller's thread, in
// call order with the other local listings.
constexpr CommandRow kLocalFileRows[] = {
    declare<NoArgs, current_dir>("current_dir", Runs::here),
    declare<LocalPathArgs, fs_list_local>("fs_list_local", Runs::local_line),
};

}  // namespace

std::span<const CommandRow> local_file_commands() { return kLocalFileRows; }

}  // namespace quarn::app
