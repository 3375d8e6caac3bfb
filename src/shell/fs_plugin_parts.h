#pragma once
// What the file plugin's operations share: the worker they run on, the
// opening of regular files only, paths inside the plugin's scope, open files
// by number, and the partial file a transfer writes before it takes its
// target's place.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"
#include "platform/os_error.h"
#include "shell/commands.h"
#include "shell/fs_resources.h"
#include "shell/serial_worker.h"

namespace quarn::shell {

using FsBody = std::function<void(const CommandRequest&, Responder)>;

inline constexpr const char* kWorkerBusy = "too many file operations are waiting";

// Runs `body` on the worker, in the order the calls came; answers that the
// worker is full when its queue is.
FsBody on_worker(SerialWorker* worker, FsBody body);

// What open_checked refuses that the system would not.
inline constexpr int kNotRegular = -1;

// "<what> <path>: <os text>", or ": not a regular file" for kNotRegular.
std::string open_failure(std::string_view what, std::string_view path, int err);

// Whether a file of this kind is refused, with `err` set to why.
bool kind_refused(const struct stat& st, int& err);

// Opens a regular file (or one O_CREAT makes): the kind is looked at before
// the open, so a FIFO's open never waits for its other end, and again on the
// descriptor, in case the path was swapped in between. Answers the
// descriptor, or -1 with `err` set (an errno value or kNotRegular).
int open_checked(const std::string& path, int flags, int& err, struct stat* opened = nullptr);

// The path under `key`, refused outside the plugin's scope.
Result<std::string> scoped_path(const json::Value& args, std::string_view key);

Result<std::uint64_t> arg_u64(const json::Value& args, std::string_view key);

// The open file whose number is under `key`.
Result<OpenedFile*> file_of(FsResources& res, const json::Value& args, std::string_view key = "rid");

// What the page's transfers append to a file's path while they write it.
inline constexpr const char* kPartialSuffix = ".quarnpart";

// Only a regular file replaces, and only a file (the system refuses a folder
// at the target), in one step that a power loss does not undo: the folder is
// flushed after the rename, unless `flush` leaves that to the caller.
platform::OsStatus replace_with_partial(const std::string& partial, const std::string& target, bool flush = true);

// "failed to rename <partial> to <target>: <os text>".
std::string rename_failure(std::string_view partial, std::string_view target, const platform::OsError& e);

}  // namespace quarn::shell
