/*
 * Builds the paths of the user's data folder and its session folders from the environment,
 * checking a session id before it becomes part of a path.
 */
#include "common/data_dir.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "platform/os_error.h"

namespace quarn {

Result<std::filesystem::path> data_dir() {
  const char* base = std::getenv("USERPROFILE");
  if (!base) base = std::getenv("HOME");
  if (!base) return fail("USERPROFILE is not set");
  std::string folder = base;
  // Avoids a doubled separator: "/home/u" and "/home/u/" both give "/home/u/.quarn".
  if (!folder.empty() && folder.back() != '/') folder += '/';
  folder += ".quarn";
  return std::filesystem::path(folder);
}

Status create_data_dir(const std::filesystem::path& folder) {
  platform::OsStatus made = platform::create_private_directories(folder);
  if (!made.ok()) return fail(platform::os_error_text(made.error()));
  return {};
}

Result<std::filesystem::path> sessions_dir() {
  QUARN_TRY_ASSIGN(auto base, data_dir());
  return base / "sessions";
}

bool is_valid_session_id(std::string_view id) {
  if (id.empty()) return false;
  for (unsigned char c : id) {
    // With '.' and separators excluded, an id can only name a direct child of the sessions folder.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<std::filesystem::path> session_dir(std::string_view id) {
  // This must come before the join: an empty id would yield the sessions folder itself, which
  // `remove_session_dir` would then delete with every session in it.
  if (!is_valid_session_id(id)) return fail("invalid quarn id");
  QUARN_TRY_ASSIGN(auto sessions, sessions_dir());
  return sessions / std::string(id);
}

void remove_session_dir(std::string_view id) {
  Result<std::filesystem::path> folder = session_dir(id);
  if (!folder.ok()) return;
  std::error_code ignored;
  // The overload with an error code reports file system failures there instead of throwing.
  std::filesystem::remove_all(*folder, ignored);
}

}  // namespace quarn
