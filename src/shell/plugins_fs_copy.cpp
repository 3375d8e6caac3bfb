// A copy between two folders of this machine, made by the file plugin in the
// page's own steps, so that a file costs the page one call per chunk rather
// than one per open, read, write, close and rename:
//   copy_open {source, target, len, place?}  opens the source, reads its first
//     chunk, makes "<target>.quarnpart" and writes the chunk there; answers
//     {job, copied, end} (end: the next read is empty), or {sourceError}
//     when the source cannot be opened or read (nothing is left behind);
//   copy_chunk {job, len}  reads the next chunk and writes it: {copied, end},
//     or {sourceError} (the job is then gone, its partial file removed);
//   copy_place {job}  once the source is read to its end: closes the partial
//     file, then the source, removes an empty folder at the target and puts
//     the partial file in the target's place (a file there in the same step).
// `place` in copy_open first places a job read to its end, as copy_place
// does, so that the files of a folder cost one call each; the renames into
// one folder reach the disk together, with the folder's flush after its
// last file, or when the job that carries them ends otherwise. A failure on
// the target's side answers an error, and the job is gone; a job closed
// (plugin:resources|close) before it was placed leaves nothing behind.

#include "shell/fs_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/files.h"
#include "shell/fs_plugin_parts.h"

namespace quarn::shell {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxChunk = 64ull << 20;

Result<std::size_t> chunk_len(const json::Value& args) {
  QUARN_TRY_ASSIGN(std::uint64_t len, arg_u64(args, "len"));
  if (len == 0) return fail("invalid value for key len");
  return static_cast<std::size_t>(std::min(len, kMaxChunk));
}

bool at_end(const CopyJob& job) { return job.read >= job.limit; }

// The job's next chunk, into the buffer: its length, or -1 with `err` set.
// It ends at the size the source had when it was opened.
ssize_t read_next(FsResources& res, CopyJob& job, std::size_t len, int& err) {
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len, at_end(job) ? 0 : job.limit - job.read));
  if (res.copy_buffer.size() < want) res.copy_buffer.resize(want);
  ssize_t n = 0;
  while (want > 0 && (n = ::read(job.from, res.copy_buffer.data(), want)) < 0 && errno == EINTR) {
  }
  if (n < 0) {
    err = errno;
    return -1;
  }
  job.read += static_cast<std::uint64_t>(n);
  // A source that shrank since it was opened ends where its bytes do.
  if (n == 0) job.limit = job.read;
  return n;
}

// Every byte, or false with `err` set.
bool write_all(int fd, const char* bytes, std::size_t n, int& err) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, bytes + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      err = errno;
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  return true;
}

std::string os_text(int err) { return platform::os_error_text(err); }

// The folder's flush that the renames into it still wait for.
platform::OsStatus flush_folder(const std::string& target) { return platform::sync_folder(platform::folder_of(target)); }

// Ends a job that will not be placed: both closed, its partial file removed,
// and the renames it carries flushed; each step ignores its own failure, as a
// clean-up after a failed copy does.
void drop(CopyJob& job) {
  if (job.to >= 0) ::close(job.to);
  if (job.from >= 0) ::close(job.from);
  std::error_code ignored;
  fs::remove(job.partial, ignored);
  if (job.folder_unsynced) (void)flush_folder(job.target);
}

CopyJob take(FsResources& res, std::map<std::uint32_t, CopyJob>::iterator it) {
  CopyJob job = std::move(it->second);
  res.copies.erase(it);
  return job;
}

Result<std::map<std::uint32_t, CopyJob>::iterator> job_of(FsResources& res, const json::Value& args) {
  QUARN_TRY_ASSIGN(std::uint64_t id, arg_u64(args, "job"));
  auto it = res.copies.find(static_cast<std::uint32_t>(id));
  if (it == res.copies.end()) return fail("resource id " + std::to_string(id) + " is invalid");
  return it;
}

// Closes the partial file, then the source, and puts the partial file in
// the target's place, flushing its folder when `flush`. On failure the job
// is dropped and the failure's text answered.
Status place(CopyJob job, bool flush) {
  ::close(job.to);
  ::close(job.from);
  job.to = job.from = -1;
  struct stat st {};
  if (::stat(job.target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // Only an empty folder goes, as the page's own removal of it would.
    std::error_code ec;
    if (!fs::remove(job.target, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) {
      drop(job);
      return fail("failed to remove path " + job.target + ": " + platform::os_error_text(ec.value()));
    }
  }
  if (auto st2 = replace_with_partial(job.partial, job.target, flush); !st2) {
    drop(job);
    return fail(rename_failure(job.partial, job.target, st2.error()));
  }
  return {};
}

json::Value source_error(std::string text) {
  json::Object o;
  o.insert_or_assign("sourceError", std::move(text));
  return json::Value(std::move(o));
}

json::Value progress(std::uint64_t copied, const CopyJob& job, std::optional<std::uint32_t> id = std::nullopt) {
  json::Object o;
  if (id) o.insert_or_assign("job", static_cast<std::uint64_t>(*id));
  o.insert_or_assign("copied", copied);
  o.insert_or_assign("end", at_end(job));
  return json::Value(std::move(o));
}

// A file placed by copy_open before it opened the next: its rename waits
// for a flush of its folder, which the next job carries when it writes into
// the same folder and which is made here otherwise.
struct Placed {
  std::string partial, target;
  bool waiting = false;

  // The flush, when the next job does not carry it; its failure is the
  // placed file's rename failing.
  Status settle(const std::string* next_target) {
    if (!waiting) return {};
    waiting = false;
    if (next_target && platform::folder_of(*next_target) == platform::folder_of(target)) return {};
    if (auto st = flush_folder(target); !st) return fail(rename_failure(partial, target, st.error()));
    return {};
  }
};

void open_op(FsResources& res, const CommandRequest& req, Responder r) {
  auto source = scoped_path(req.args, "source");
  auto target = scoped_path(req.args, "target");
  auto len = chunk_len(req.args);
  if (!source.ok()) return r.error(source.error());
  if (!target.ok()) return r.error(target.error());
  if (!len.ok()) return r.error(len.error());
  Placed placed;
  if (const json::Value* prev = req.args.find("place"); prev && !prev->is_null()) {
    json::Object key;
    key.insert_or_assign("job", *prev);
    auto it = job_of(res, json::Value(std::move(key)));
    if (!it.ok()) return r.error(it.error());
    CopyJob done = take(res, *it);
    placed = {done.partial, done.target, true};
    if (Status st = place(std::move(done), false); !st.ok()) return r.error(st.error());
  }
  // Ends this call with the source's failure, once the placed file's rename
  // is flushed.
  auto source_failed = [&](std::string text) {
    if (Status st = placed.settle(nullptr); !st.ok()) return r.error(st.error());
    r.ok(source_error(std::move(text)));
  };

  CopyJob job;
  job.target = *target;
  job.partial = *target + kPartialSuffix;
  int err = 0;
  struct stat st {};
  job.from = open_checked(*source, O_RDONLY, err, &st);
  if (job.from < 0) return source_failed(open_failure("failed to open file at path:", *source, err));
  job.limit = static_cast<std::uint64_t>(st.st_size);
  ssize_t n = read_next(res, job, *len, err);
  if (n < 0) {
    ::close(job.from);
    return source_failed("failed to read: " + os_text(err));
  }
  // The partial file is made only once the source has given its first chunk.
  job.to = open_checked(job.partial, O_WRONLY | O_CREAT | O_TRUNC, err);
  if (job.to < 0) {
    ::close(job.from);
    std::string text = open_failure("failed to open file at path:", job.partial, err);
    (void)placed.settle(nullptr);
    return r.error(text);
  }
  if (!write_all(job.to, res.copy_buffer.data(), static_cast<std::size_t>(n), err)) {
    drop(job);
    (void)placed.settle(nullptr);
    return r.error("failed to write: " + os_text(err));
  }
  bool carried = placed.waiting && platform::folder_of(job.target) == platform::folder_of(placed.target);
  if (Status settled = placed.settle(&job.target); !settled.ok()) {
    drop(job);
    return r.error(settled.error());
  }
  job.folder_unsynced = carried;
  std::uint32_t id = res.next_rid++;
  CopyJob& kept = res.copies[id] = std::move(job);
  r.ok(progress(static_cast<std::uint64_t>(n), kept, id));
}

void chunk_op(FsResources& res, const CommandRequest& req, Responder r) {
  auto it = job_of(res, req.args);
  auto len = chunk_len(req.args);
  if (!it.ok()) return r.error(it.error());
  if (!len.ok()) return r.error(len.error());
  CopyJob& job = (*it)->second;
  int err = 0;
  ssize_t n = read_next(res, job, *len, err);
  if (n < 0) {
    CopyJob gone = take(res, *it);
    drop(gone);
    return r.ok(source_error("failed to read: " + os_text(err)));
  }
  if (!write_all(job.to, res.copy_buffer.data(), static_cast<std::size_t>(n), err)) {
    CopyJob gone = take(res, *it);
    drop(gone);
    return r.error("failed to write: " + os_text(err));
  }
  r.ok(progress(static_cast<std::uint64_t>(n), job));
}

}  // namespace

bool close_copy(FsResources& res, std::uint32_t rid) {
  auto it = res.copies.find(rid);
  if (it == res.copies.end()) return false;
  CopyJob job = take(res, it);
  drop(job);
  return true;
}

void copy_ops(ShellCore& core, std::shared_ptr<FsResources> res, SerialWorker* worker) {
  auto add = [&core, worker](const char* name, FsBody body) { core.commands.add(name, on_worker(worker, std::move(body))); };
  add("plugin:fs|copy_open", [res](const CommandRequest& req, Responder r) { open_op(*res, req, std::move(r)); });
  add("plugin:fs|copy_chunk", [res](const CommandRequest& req, Responder r) { chunk_op(*res, req, std::move(r)); });
  add("plugin:fs|copy_place", [res](const CommandRequest& req, Responder r) {
    auto it = job_of(*res, req.args);
    if (!it.ok()) return r.error(it.error());
    if (Status st = place(take(*res, *it), true); !st.ok()) return r.error(st.error());
    r.ok();
  });
}

}  // namespace quarn::shell
