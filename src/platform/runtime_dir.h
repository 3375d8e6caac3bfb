#pragma once
// The per-user runtime folder that holds the daemon's socket and its lock.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quarn::platform {

// $XDG_RUNTIME_DIR when it is an absolute path to a real folder (not a link),
// owned by us, with no group or other permission; otherwise /tmp/quarn-<uid>,
// created 0700 when missing, which must pass the same checks or the call
// fails with a text naming the folder and what is wrong.
Result<std::filesystem::path> runtime_dir();

// Checks one candidate as runtime_dir does.
Status check_private_folder(const std::filesystem::path& folder);

std::filesystem::path daemon_socket_path(const std::filesystem::path& runtime, std::string_view sid);
std::filesystem::path instance_lock_path(const std::filesystem::path& runtime, std::string_view sid);

}  // namespace quarn::platform
