#pragma once
// The user's private temporary folder, `${TMPDIR:-/tmp}/quarn-<uid>`, and the
// files the daemon keeps there. The folder is made 0700 and checked to be
// ours, so no other user can read, plant or swap what is written into it.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/os_error.h"

namespace quarn::platform {

// Creates the folder when missing; fails with a text when it cannot be made
// or is not a folder owned by us without group or other rights.
Result<std::string> private_temp_folder();

// Writes a new file of mode 0600 without following a link; an earlier
// regular file of ours with that name is replaced, anything else is refused.
OsStatus write_private_file(const std::string& path, std::string_view bytes);

struct OwnFile {
  std::string name;
  std::int64_t modified_ns = 0;  // last-write time
};

// The regular files of the folder that belong to us and whose names start
// with the prefix, in listing order; an empty list when it cannot be read.
std::vector<OwnFile> own_files_with_prefix(const std::string& folder, std::string_view prefix);

// Removes a file of the folder only while it is still a regular file of ours.
void remove_own_file(const std::string& folder, const std::string& name);

}  // namespace quarn::platform
