#include "common/atomic_write.h"

#include <map>
#include <mutex>
#include <string>

#include "common/text.h"
#include "platform/files.h"
#include "platform/main_thread.h"
#include "platform/os_error.h"

namespace quarn {

namespace {

Unexpected<std::string> step_failed(const char* step, const std::filesystem::path& path,
                                    const platform::OsError& code) {
  return fail(std::string(step) + " " + lossy_utf8(path.native()) + ": " + platform::os_error_text(code));
}

// One lock per target, so that saves of one file in this process follow each
// other; the temporary file's own lock keeps other processes apart.
std::mutex& save_lock(const std::filesystem::path& target) {
  static std::mutex table_mutex;
  static std::map<std::filesystem::path, std::mutex>* table = new std::map<std::filesystem::path, std::mutex>;
  std::error_code ec;
  std::filesystem::path key = std::filesystem::absolute(target, ec).lexically_normal();
  if (ec) key = target.lexically_normal();
  std::lock_guard lock(table_mutex);
  return (*table)[key];
}

}  // namespace

std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  temp.replace_extension("tmp");
  return temp;
}

Status write_atomic(const std::filesystem::path& target, std::string_view bytes) {
  return write_atomic(target, bytes, nullptr);
}

Status write_atomic(const std::filesystem::path& target, std::string_view bytes,
                    BeforeRename before_rename) {
  // A write waits for the disk (and the fsync), and for another thread's
  // write of the same file.
  platform::assert_off_main_thread();
  std::lock_guard saving(save_lock(target));
  std::filesystem::path parent = target.parent_path();
  if (!parent.empty()) {
    platform::OsStatus made = platform::create_private_directories(parent);
    if (!made.ok()) return step_failed("create", parent, made.error());
  }
  std::filesystem::path temp = atomic_temp_path(target);
  auto file = platform::PrivateFile::open_truncated(temp);
  if (!file.ok()) return step_failed("write", temp, file.error());
  if (auto wrote = file->write_all(bytes); !wrote.ok()) return step_failed("write", temp, wrote.error());
  if (auto synced = file->sync(); !synced.ok()) return step_failed("fsync", temp, synced.error());
  if (before_rename) before_rename(temp);
  // Renamed while still open and locked: a writer waiting for the temporary
  // file must not empty it before it has become the target.
  if (auto renamed = platform::rename_replacing(temp, target); !renamed.ok()) {
    return step_failed("rename to", target, renamed.error());
  }
  // The new name is on the disk only once its folder is.
  std::filesystem::path folder = platform::folder_of(target);
  if (auto synced = platform::sync_folder(folder); !synced.ok()) return step_failed("fsync", folder, synced.error());
  if (auto closed = file->close(); !closed.ok()) return step_failed("write", temp, closed.error());
  return {};
}

}  // namespace quarn
