#pragma once
// The open files, copies and folder watches the page holds, named by numbers. The
// files belong to the file plugin's worker thread, the watches to the main
// thread; only the numbers are shared.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell_core.h"

namespace quarn::shell {

struct FolderWatch;
void destroy_watch(FolderWatch* watch);
struct FolderWatchDeleter {
  void operator()(FolderWatch* w) const { destroy_watch(w); }
};

struct OpenedFile {
  int fd = -1;
  // Reads of a file opened only for reading end at the size it had when it
  // was opened, so a file that keeps growing is never read without end.
  std::optional<std::uint64_t> read_limit;
};

// A file of this machine being copied into "<target>.quarnpart" on this
// machine, between the page's steps of the copy (plugins_fs_copy.cpp).
struct CopyJob {
  int from = -1, to = -1;
  // The source's size when it was opened: its reads end there.
  std::uint64_t limit = 0, read = 0;
  std::string partial, target;
  // The rename of the file placed before this one, into the same folder,
  // reaches the disk with this job's own, or when this job ends otherwise.
  bool folder_unsynced = false;
};

struct FsResources {
  std::map<std::uint32_t, OpenedFile> files;  // worker thread
  std::map<std::uint32_t, CopyJob> copies;     // worker thread
  std::string copy_buffer;                     // worker thread
  std::map<std::uint32_t, std::unique_ptr<FolderWatch, FolderWatchDeleter>> watches;  // main thread
  std::atomic<std::uint32_t> next_rid{1};
  ~FsResources();
};

// Off the main thread: the folders a watch of `paths` puts monitors on
// (each path, and when recursive every folder below it that is no link),
// or the failure for the first path that does not exist.
Result<std::vector<std::string>> watched_folders(const std::vector<std::string>& paths, bool recursive);
// On the main thread: starts watching `folders`, found by watched_folders;
// the events go to `channel` as {kind, paths}. Answers the watch's id.
std::uint32_t start_watch(ShellCore& core, FsResources& res, const std::vector<std::string>& folders, bool recursive,
                          unsigned delay_ms, ChannelId channel);
bool stop_watch(FsResources& res, std::uint32_t rid);

// "<what> <path>: <os text>".
std::string fs_error(std::string_view what, std::string_view path, int err);

}  // namespace quarn::shell
