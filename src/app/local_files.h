#pragma once
// The two file commands this process answers itself, without a daemon.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_decl.h"
#include "base/result.h"
#include "json/json.h"

namespace quarn::app {

struct LocalDirEntry {
  std::string name;
  std::string path;
  bool isDir = false;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> mtime;  // left out when absent

  static constexpr auto json_record() {
    using E = LocalDirEntry;
    return json::record("LocalDirEntry", json::field("name", &E::name), json::field("path", &E::path),
                        json::field("isDir", &E::isDir), json::field("size", &E::size),
                        json::field("mtime", &E::mtime, json::skip_if_absent));
  }
};

// The separator an entry's path is joined with, chosen from the listed
// folder's text: a backslash for drive and share forms, else a slash.
char list_separator(std::string_view path);
// The folder part and the separator joined with the name.
std::string join_listed(std::string_view folder, std::string_view name);

Result<std::vector<LocalDirEntry>> list_local(const std::string& path);

// The two commands' declarations.
std::span<const CommandRow> local_file_commands();

}  // namespace quarn::app
