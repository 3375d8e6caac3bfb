/*
 * Gives the file operations their common steps: moving a body to the worker, checking paths and
 * file kinds, finding open files by number and putting a finished partial file in its target's
 * place. System errors travel as errno values, with kNotRegular beside them for a refusal that has
 * no errno. The text for the page is built from these at the end.
 */
#include "shell/fs_plugin_parts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "shell/main_thread.h"
#include "shell/page_permissions.h"

namespace quarn::shell {

FsBody on_worker(SerialWorker* worker, FsBody body) {
  return [worker, body = std::move(body)](CommandRequest req, Responder r) {
    // The job takes copies of body and r: the wrapper can be called again, and r is still here to
    // answer when the queue refuses the job.
    if (!worker->post([body, req = std::move(req), r] {
          assert_off_main_thread();
          body(req, r);
        }))
      r.error(kWorkerBusy);
  };
}

std::string open_failure(std::string_view what, std::string_view path, int err) {
  if (err == kNotRegular) return std::string(what) + " " + std::string(path) + ": not a regular file";
  return fs_error(what, path, err);
}

bool kind_refused(const struct stat& st, int& err) {
  if (S_ISREG(st.st_mode)) return false;
  // A folder gets the system's own error; a FIFO, socket or device gets kNotRegular.
  err = S_ISDIR(st.st_mode) ? EISDIR : kNotRegular;
  return true;
}

int open_checked(const std::string& path, int flags, int& err, struct stat* opened) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // A missing path goes on to the open only with O_CREAT; other stat failures end here.
    if (kind_refused(st, err)) return -1;
  } else if (errno != ENOENT || !(flags & O_CREAT)) {
    err = errno;
    return -1;
  }
  // O_NONBLOCK keeps the open from waiting should a FIFO have taken the path since the stat; it is
  // cleared again once fstat confirms a regular file.
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  if (::fstat(fd, &st) != 0 || kind_refused(st, err)) {
    if (err == 0) err = errno;
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (opened) *opened = st;
  return fd;
}

Result<std::string> scoped_path(const json::Value& args, std::string_view key) {
  auto p = arg_string(args, key);
  if (!p.ok()) return p;
  QUARN_TRY(check_fs_scope(*p));
  return p;
}

Result<std::uint64_t> arg_u64(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  if (v == nullptr || v->is_null()) return fail("missing required key " + std::string(key));
  if (auto u = v->as_u64()) return *u;
  return fail("invalid type for key " + std::string(key));
}

Result<OpenedFile*> file_of(FsResources& res, const json::Value& args, std::string_view key) {
  auto rid = arg_u64(args, key);
  if (!rid.ok()) return fail(rid.error());
  auto it = res.files.find(static_cast<std::uint32_t>(*rid));
  if (it == res.files.end()) return fail("resource id " + std::to_string(*rid) + " is invalid");
  // Points into the worker's map, so it is good only until that entry is erased.
  return &it->second;
}

platform::OsStatus replace_with_partial(const std::string& partial, const std::string& target, bool flush) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link at the partial path is refused even if it
  // leads to a regular file.
  if (::lstat(partial.c_str(), &st) != 0) return fail(platform::OsError(errno, std::generic_category()));
  int err = 0;
  // kNotRegular is no errno value, so it becomes EINVAL before it is wrapped as a system error.
  if (kind_refused(st, err)) return fail(platform::OsError(err == kNotRegular ? EINVAL : err, std::generic_category()));
  QUARN_TRY(platform::rename_replacing(partial, target));
  if (!flush) return {};
  // A failure here comes after the rename, when the target has already been replaced.
  return platform::sync_folder(platform::folder_of(target));
}

std::string rename_failure(std::string_view partial, std::string_view target, const platform::OsError& e) {
  return "failed to rename " + std::string(partial) + " to " + std::string(target) + ": " + platform::os_error_text(e);
}

}  // namespace quarn::shell
