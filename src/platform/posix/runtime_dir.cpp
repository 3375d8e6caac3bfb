/*
 * Picks the folder for the daemon's socket and lock file, and builds both paths from it and sid.
 * XDG_RUNTIME_DIR is taken when it passes check_private_folder. Otherwise a folder under /tmp is
 * created or reused, and it must pass the same check or the call fails.
 */
#include "platform/runtime_dir.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/os_error.h"
#include "platform/user_id.h"

namespace quarn::platform {

namespace {

Unexpected<std::string> unsafe(const std::filesystem::path& folder, const std::string& why) {
  return fail("runtime folder " + folder.string() + " is not safe: " + why);
}

std::string octal_mode(mode_t mode) {
  char text[8];
  // The mask leaves at most four octal digits, so the buffer has room for them and the final NUL.
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

Status check_private_folder(const std::filesystem::path& folder) {
  struct stat st {};
  // lstat looks at the entry itself, so a link is reported as a link and not judged by its target.
  if (::lstat(folder.c_str(), &st) != 0) {
    return fail("runtime folder " + folder.string() + ": " + last_os_error_text());
  }
  if (S_ISLNK(st.st_mode)) return unsafe(folder, "it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return unsafe(folder, "it is not a folder");
  if (st.st_uid != ::geteuid()) {
    return unsafe(folder, "it is owned by uid " + std::to_string(st.st_uid) + ", not by uid " +
                              std::to_string(::geteuid()));
  }
  // Any permission for group or others refuses the folder: 0750 & 077 leaves 050.
  if ((st.st_mode & 077) != 0) {
    return unsafe(folder, "its mode " + octal_mode(st.st_mode) + " lets others in (0700 is needed)");
  }
  return {};
}

Result<std::filesystem::path> runtime_dir() {
  const char* xdg = ::getenv("XDG_RUNTIME_DIR");
  // A folder others can reach is passed over for our own, never used: the
  // socket and the lock must not be where another user could replace them.
  if (xdg && xdg[0] == '/') {
    std::filesystem::path folder(xdg);
    // The reason for a refusal is dropped here; the caller sees only errors about the fallback.
    if (check_private_folder(folder).ok()) return folder;
  }
  std::filesystem::path fallback = "/tmp/quarn-" + std::to_string(current_uid());
  // An existing entry is left as it is: a wrong owner or mode is reported by the check below, not
  // repaired.
  if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("runtime folder " + fallback.string() + ": " + last_os_error_text());
  }
  QUARN_TRY(check_private_folder(fallback));
  return fallback;
}

std::filesystem::path daemon_socket_path(const std::filesystem::path& runtime, std::string_view sid) {
  return runtime / ("quarn-" + std::string(sid) + ".sock");
}

std::filesystem::path instance_lock_path(const std::filesystem::path& runtime, std::string_view sid) {
  return runtime / ("quarnd-" + std::string(sid) + ".lock");
}

}  // namespace quarn::platform
