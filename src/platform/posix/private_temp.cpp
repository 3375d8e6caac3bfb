/*
 * Keeps temporary files in a per-user folder that group and others cannot enter. One function
 * finds or creates that folder, one writes a new file into place, and the others list and remove
 * files by folder and name. A link in the final position is not followed, and entries of another
 * user or kind are refused or passed over.
 */
#include "platform/private_temp.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/file_access.h"
#include "platform/os_error.h"
#include "platform/posix/errno_code.h"

namespace quarn::platform {
namespace {

using detail::errno_code;

struct Dir {
  DIR* d = nullptr;
  ~Dir() {
    if (d) ::closedir(d);
  }
};

// The entry exists as a regular file owned by us, looked at without
// following a link.
bool is_own_regular(int dirfd, const char* name) {
  struct stat st {};
  return ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         st.st_uid == ::geteuid();
}

}  // namespace

Result<std::string> private_temp_folder() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset, empty or relative TMPDIR falls back to /tmp. With /var/tmp/ and uid 1000 the folder
  // is /var/tmp/quarn-1000.
  std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string folder = (base == "/" ? "" : base) + "/quarn-" + std::to_string(::geteuid());
  // An existing entry passes here; the checks below decide whether it can be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("cannot create " + folder + ": " + last_os_error_text());
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return fail("cannot examine " + folder + ": " + last_os_error_text());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return fail(folder + " is not a private folder of this user");
  return folder;
}

OsStatus write_private_file(const std::string& path, std::string_view bytes) {
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  int fd = ::open(path.c_str(), flags, 0600);
  // O_EXCL refuses any existing name, so an old file of ours is unlinked and the creation tried
  // once more. The second open is exclusive too, and fails if the name has come back.
  if (fd < 0 && errno == EEXIST) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()))
      return fail(errno_code(EEXIST));
    ::unlink(path.c_str());
    fd = ::open(path.c_str(), flags, 0600);
  }
  if (fd < 0) return fail(errno_code());
  OpenFile file{UniqueFd(fd)};
  auto written = file.write_all(bytes);
  // A partly written file is not left behind.
  if (!written) ::unlink(path.c_str());
  return written;
}

std::vector<OwnFile> own_files_with_prefix(const std::string& folder, std::string_view prefix) {
  std::vector<OwnFile> out;
  Dir dir{::opendir(folder.c_str())};
  if (!dir.d) return out;
  // The descriptor belongs to the directory stream and is closed with it, so it must not be closed
  // here.
  int dfd = ::dirfd(dir.d);
  while (dirent* e = ::readdir(dir.d)) {
    std::string_view name = e->d_name;
    if (name.substr(0, prefix.size()) != prefix) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // The name is copied because the next readdir may overwrite the entry it points into.
    out.push_back({std::string(name), static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
  }
  return out;
}

void remove_own_file(const std::string& folder, const std::string& name) {
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  if (is_own_regular(dfd, name.c_str())) ::unlinkat(dfd, name.c_str(), 0);
  ::close(dfd);
}

}  // namespace quarn::platform
