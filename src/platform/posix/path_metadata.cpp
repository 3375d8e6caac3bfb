/*
 * Looks up a path with stat, so a symbolic link yields its target's data; a failure hands back the
 * bare errno.
 */
#include "platform/path_metadata.h"

#include <errno.h>
#include <sys/stat.h>

namespace quarn::platform {

Result<PathMetadata, int> metadata_following(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(errno);
  PathMetadata out;
  out.is_dir = S_ISDIR(st.st_mode);
  out.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  // Seconds and nanoseconds join into one count: 2 s and 5 ns give 2000000005.
  out.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return out;
}

}  // namespace quarn::platform
