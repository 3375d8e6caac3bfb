// The file-system plugin: paths inside the fs scope, whole files, open files
// by number, and folder watches. Everything that touches the file system
// runs on the plugin's own worker thread, one operation after another in
// the order the page asked for them, so a slow or stuck file system never
// holds up the window; only the watches, which live in GIO's main context,
// stay on the main thread. Only regular files are opened: a FIFO, a socket
// or a device is refused before it could block or be read without end.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/file_access.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "shell/fs_copy.h"
#include "shell/fs_plugin_parts.h"
#include "shell/fs_resources.h"
#include "shell/g_owned.h"
#include "shell/main_thread.h"
#include "shell/page_permissions.h"
#include "shell/serial_worker.h"

namespace quarn::shell {

namespace fs = std::filesystem;

// Gives "<what> <path>: <system's text>". The error number is an argument, so a caller can save
// errno before a later call changes it.
std::string fs_error(std::string_view what, std::string_view path, int err) {
  return std::string(what) + " " + std::string(path) + ": " + platform::os_error_text(err);
}

// The command handlers share this table, so it goes away with the last of them; descriptors the
// page never closed are closed here, two for each copy.
FsResources::~FsResources() {
  for (auto& [rid, file] : files) ::close(file.fd);
  for (auto& [rid, job] : copies) {
    ::close(job.from);
    ::close(job.to);
  }
}

namespace {

// The descriptor is only lent: the table still owns it, and it is closed through resources|close
// or the table's destructor.
Result<int> fd_of(FsResources& res, const json::Value& args) {
  QUARN_TRY_ASSIGN(auto file, file_of(res, args));
  return file->fd;
}

// Whether the path was a link is passed in, because `st` may describe the link's target. The time
// is in milliseconds: 5 s and 250000000 ns give 5250.
json::Value info_value(const struct stat& st, bool symlink) {
  json::Object o;
  o.insert_or_assign("isFile", S_ISREG(st.st_mode));
  o.insert_or_assign("isDirectory", S_ISDIR(st.st_mode));
  o.insert_or_assign("isSymlink", symlink);
  o.insert_or_assign("size", static_cast<std::uint64_t>(st.st_size));
  o.insert_or_assign("mtime", static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
  return json::Value(std::move(o));
}

// The whole file as large as it was when opened: bytes it gains meanwhile
// are not read.
Result<std::string> read_whole(const std::string& path) {
  int err = 0;
  struct stat st {};
  int fd = open_checked(path, O_RDONLY, err, &st);
  if (fd < 0) return fail(open_failure("failed to open file at path:", path, err));
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  // One read may return less than was asked for, so reading goes on until the buffer is full or
  // the file ends.
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close(), which may set errno itself.
      int e = errno;
      ::close(fd);
      return fail(fs_error("failed to read file at path:", path, e));
    }
    // The file became shorter after it was opened; the unread rest of the buffer is cut off below
    // instead of being returned as zeros.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

// A whole file goes through a sibling that takes its place only once it is
// complete and on the disk, as the daemon's own saves do: a full disk or a
// crash leaves the old contents.
Status write_whole(const std::string& path, std::string_view bytes) {
  auto checked = platform::OsText::from(path);
  // A path that cannot be turned into OsText fails here with its own error, and then gets the same
  // wording as a failed write.
  auto written = checked ? platform::replace_file_contents(*checked, bytes) : platform::OsStatus(fail(checked.error()));
  if (written) return {};
  const platform::OsError& e = written.error();
  // A target that is a folder or no regular file is reported as a failure to open, other errors as
  // a failure to write.
  bool refused = e == platform::not_regular_file_error() || e == std::errc::is_a_directory;
  return fail(std::string(refused ? "failed to open file at path: " : "failed to write file at path: ") + path + ": " +
              platform::os_error_text(e));
}

// "a%20b" becomes "a b". A value with a broken escape cannot be decoded and is used as it stands.
std::string unescape_header(const std::string& value) {
  return take_text(g_uri_unescape_string(value.c_str(), nullptr)).value_or(value);
}

std::string ec_text(const std::error_code& ec) { return platform::os_error_text(ec.value()); }

// Registers the operations that name their file by path and keep nothing open between calls. The
// bodies run on the worker and capture neither the core nor anything of GTK's, which belong to the
// main thread.
void path_ops(ShellCore& core, SerialWorker* worker) {
  auto add = [&core, worker](const char* op, FsBody body) {
    core.commands.add(std::string("plugin:fs|") + op, on_worker(worker, std::move(body)));
  };

  add("stat", [](const CommandRequest& req, Responder r) {
    auto path = scoped_path(req.args, "path");
    if (!path.ok()) return r.error(path.error());
    struct stat link{}, target{};
    if (::lstat(path->c_str(), &link) != 0) return r.error(fs_error("failed to stat path:", *path, errno));
    bool symlink = S_ISLNK(link.st_mode);
    // For a link the target is described. When the target cannot be reached the link's own data
    // stays, so a dangling link answers with isSymlink true and both isFile and isDirectory false.
    if (!symlink || ::stat(path->c_str(), &target) != 0) target = link;
    r.ok(info_value(target, symlink));
  });
  add("read_dir", [](const CommandRequest& req, Responder r) {
    auto path = scoped_path(req.args, "path");
    if (!path.ok()) return r.error(path.error());
    std::error_code ec;
    fs::directory_iterator it(*path, ec);
    if (ec) return r.error("failed to read directory " + *path + ": " + ec_text(ec));
    json::Value::Array entries;
    // A failed increment also turns the iterator into the end iterator, so the loop just stops;
    // the check of `ec` after it tells a failure from a complete listing.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      // Kept apart from `ec`, so that one entry that cannot be examined, such as one deleted
      // meanwhile, does not fail the whole listing. It is still listed, with false flags.
      std::error_code e2;
      fs::file_status st = it->symlink_status(e2);
      bool symlink = fs::is_symlink(st);
      // The flags then describe the target: a link to a folder has both isSymlink and isDirectory
      // true.
      if (symlink) st = it->status(e2);
      json::Object o;
      o.insert_or_assign("name", it->path().filename().string());
      o.insert_or_assign("isFile", fs::is_regular_file(st));
      o.insert_or_assign("isDirectory", fs::is_directory(st));
      o.insert_or_assign("isSymlink", symlink);
      entries.emplace_back(std::move(o));
    }
    if (ec) return r.error("failed to read directory " + *path + ": " + ec_text(ec));
    r.ok(json::Value(std::move(entries)));
  });
  add("read_file", [](const CommandRequest& req, Responder r) {
    auto path = scoped_path(req.args, "path");
    if (!path.ok()) return r.error(path.error());
    auto bytes = read_whole(*path);
    if (!bytes.ok()) return r.error(bytes.error());
    r.bytes(std::move(*bytes));
  });
  add("write_file", [](const CommandRequest& req, Responder r) {
    // The body is the file's raw bytes, so the path has to come in a header, and a call whose body
    // is not raw is refused.
    const std::string* header = req.header("path");
    if (!req.raw || header == nullptr) return r.error("missing path header");
    std::string path = unescape_header(*header);
    // This path does not come through scoped_path, so the scope is tested here, and after
    // unescaping, because the test must see the path that will be written.
    if (Status st = check_fs_scope(path); !st.ok()) return r.error(st.error());
    Status st = write_whole(path, req.body);
    if (!st.ok()) return r.error(st.error());
    r.ok();
  });
  add("write_text_file", [](const CommandRequest& req, Responder r) {
    auto path = scoped_path(req.args, "path");
    auto contents = arg_string(req.args, "contents");
    if (!path.ok()) return r.error(path.error());
    if (!contents.ok()) return r.error(contents.error());
    Status st = write_whole(*path, *contents);
    if (!st.ok()) return r.error(st.error());
    r.ok();
  });
  // One path and a "recursive" flag; `run` sets the error it meets.
  auto add_recursive = [&add](const char* op, const char* what,
                              void (*run)(const std::string&, bool, std::error_code&)) {
    add(op, [what, run](const CommandRequest& req, Responder r) {
      auto path = scoped_path(req.args, "path");
      if (!path.ok()) return r.error(path.error());
      auto recursive = arg_opt_bool(req.args, "recursive");
      std::error_code ec;
      // A "recursive" that is missing or not a boolean counts as false, the narrower of the two
      // actions.
      run(*path, recursive.ok() && recursive->value_or(false), ec);
      if (ec) return r.error(std::string(what) + " " + *path + ": " + ec_text(ec));
      r.ok();
    });
  };
  add_recursive("mkdir", "failed to create directory", [](const std::string& p, bool all, std::error_code& ec) {
    // With `all`, a folder that is already there is a success. Without it create_directory returns
    // false and sets no error for an existing folder, so the error is set here and the page can
    // tell that nothing was made.
    if (all) {
      fs::create_directories(p, ec);
    } else if (!fs::create_directory(p, ec) && !ec) {
      ec = std::make_error_code(std::errc::file_exists);
    }
  });
  add_recursive("remove", "failed to remove path", [](const std::string& p, bool all, std::error_code& ec) {
    // Neither call treats a missing path as an error; they only report that nothing was removed,
    // which is turned into one here. A failed remove_all returns the largest count, so `removed`
    // is then true, but `ec` is set already.
    bool removed = all ? fs::remove_all(p, ec) > 0 : fs::remove(p, ec);
    if (!removed && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  });
  add("rename", [](const CommandRequest& req, Responder r) {
    auto from = scoped_path(req.args, "oldPath");
    auto to = scoped_path(req.args, "newPath");
    if (!from.ok()) return r.error(from.error());
    if (!to.ok()) return r.error(to.error());
    // Never onto an existing entry, whatever the page checked before; only a
    // transfer's complete partial file replaces the file it was written for.
    bool replace = false;
    // Without options the rename never replaces. A flag of the wrong type fails the call instead
    // of being taken for false, since it decides whether a file may be overwritten.
    if (const json::Value* options = req.args.find("options")) {
      auto flag = arg_opt_bool(*options, "replacePartial");
      if (!flag.ok()) return r.error(flag.error());
      replace = flag->value_or(false);
    }
    // To replace "a", the source must be exactly "a" followed by kPartialSuffix, in the same
    // folder; another source is refused before anything is touched.
    if (replace && *from != *to + kPartialSuffix)
      return r.error("failed to rename " + *from + " to " + *to + ": only a partial file replaces its target");
    if (auto st = replace ? replace_with_partial(*from, *to) : platform::rename_no_replace(*from, *to); !st) {
      return r.error(rename_failure(*from, *to, st.error()));
    }
    r.ok();
  });
  add("copy_file", [](const CommandRequest& req, Responder r) {
    auto from = scoped_path(req.args, "fromPath");
    auto to = scoped_path(req.args, "toPath");
    if (!from.ok()) return r.error(from.error());
    if (!to.ok()) return r.error(to.error());
    struct stat st {};
    int err = 0;
    // Refuses a source of the wrong kind before the copy opens it. stat() follows links, so the
    // target's kind counts. If stat() itself fails, as for a missing source, the copy below
    // reports the error.
    if (::stat(from->c_str(), &st) == 0 && kind_refused(st, err))
      return r.error(open_failure("failed to copy", *from, err));
    // A file at the target is replaced whole or not at all.
    auto src = platform::OsText::from(*from);
    auto dst = platform::OsText::from(*to);
    // Both paths must convert before the copy starts; if both fail, the source's error is
    // reported.
    auto copied = src && dst ? platform::copy_regular_file(*src, *dst) : platform::OsStatus(fail(src ? dst.error() : src.error()));
    if (!copied) return r.error("failed to copy " + *from + " to " + *to + ": " + ec_text(copied.error()));
    r.ok();
  });
  add("truncate", [](const CommandRequest& req, Responder r) {
    auto path = scoped_path(req.args, "path");
    if (!path.ok()) return r.error(path.error());
    auto len = arg_u64(req.args, "len");
    std::error_code ec;
    // Without a usable length the file is emptied. A length beyond the file's end extends it with
    // zero bytes.
    fs::resize_file(*path, len.ok() ? *len : 0, ec);
    if (ec) return r.error("failed to truncate " + *path + ": " + ec_text(ec));
    r.ok();
  });
}

// Registers the operations on files the page holds open by number. The handlers share `res`, and
// `files` in it is used here on the worker, one operation at a time, so it needs no lock.
void file_ops(ShellCore& core, std::shared_ptr<FsResources> res, SerialWorker* worker) {
  auto add = [&core, worker](const char* name, FsBody body) { core.commands.add(name, on_worker(worker, std::move(body))); };

  add("plugin:fs|open", [res](const CommandRequest& req, Responder r) {
    auto path = scoped_path(req.args, "path");
    if (!path.ok()) return r.error(path.error());
    const json::Value* options = req.args.find("options");
    // Missing options, a missing key and a value that is not a boolean all read as false.
    auto flag = [&](const char* key) {
      if (options == nullptr) return false;
      auto b = arg_opt_bool(*options, key);
      return b.ok() && b->value_or(false);
    };
    bool rd = flag("read"), wr = flag("write");
    // Asking for neither reading nor writing means reading.
    if (!rd && !wr) rd = true;
    int flags = O_CLOEXEC | (rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY);
    // Creating and truncating count only together with writing: {read, truncate} opens the file
    // and leaves its contents alone.
    if (wr && flag("create")) flags |= O_CREAT;
    if (wr && flag("truncate")) flags |= O_TRUNC;
    int err = 0;
    struct stat st {};
    int fd = open_checked(*path, flags, err, &st);
    if (fd < 0) return r.error(open_failure("failed to open file at path:", *path, err));
    // The number is taken only after the open has succeeded, so a failed open leaves no entry
    // behind.
    std::uint32_t rid = res->next_rid++;
    OpenedFile& file = res->files[rid];
    file.fd = fd;
    // A file opened only for reading ends where it ended when opened, so reading a log that keeps
    // growing comes to an end. One opened for writing has no such limit, as the page's own writes
    // may extend it.
    if (!wr) file.read_limit = static_cast<std::uint64_t>(st.st_size);
    r.ok(rid);
  });
  // With an `onData` channel the bytes go to the page over it, raw, and the
  // answer is how many there were; without one they are the answer.
  add("plugin:fs|read", [res, &core](const CommandRequest& req, Responder r) {
    auto file = file_of(*res, req.args);
    auto len = arg_u64(req.args, "len");
    if (!file.ok()) return r.error(file.error());
    if (!len.ok()) return r.error(len.error());
    std::optional<ChannelId> channel;
    // An onData of null counts as no channel; any other value that does not parse as one fails the
    // call before a byte is read and the position moves.
    if (const json::Value* on_data = req.args.find("onData"); on_data && !on_data->is_null()) {
      channel = parse_channel_arg(*on_data);
      if (!channel) return r.error("invalid type for key onData");
    }
    // One call reads at most 64 MiB, which bounds the buffer: a request for 200 MiB gets 64 at
    // most, and the page has to ask again for the rest.
    std::uint64_t want = std::min<std::uint64_t>(*len, 64ull << 20);
    int fd = (*file)->fd;
    if (auto limit = (*file)->read_limit) {
      // The position is asked of the descriptor, because seek and earlier reads move it there and
      // the table keeps no copy.
      off_t at = ::lseek(fd, 0, SEEK_CUR);
      std::uint64_t pos = at < 0 ? 0 : static_cast<std::uint64_t>(at);
      // With a limit of 1000 and the position at 900, a request for 4096 becomes 100. At or past
      // 1000 it becomes 0, which the page sees as the end of the file.
      want = std::min<std::uint64_t>(want, pos < *limit ? *limit - pos : 0);
    }
    // The buffer then travels on to the page without a copy.
    std::string buf(static_cast<std::size_t>(want), '\0');
    ssize_t n = 0;
    // An empty buffer skips the read and leaves n at 0. Only an interrupted read is repeated; a
    // short one is answered as it is, so fewer bytes than asked for do not by themselves mean the
    // end.
    while (!buf.empty() && (n = ::read(fd, buf.data(), buf.size())) < 0 && errno == EINTR) {
    }
    if (n < 0) return r.error("failed to read: " + platform::os_error_text(errno));
    buf.resize(static_cast<std::size_t>(n));
    if (!channel) return r.bytes(std::move(buf));
    // Taken before the buffer is moved into the channel, after which its size says nothing.
    std::uint64_t got = buf.size();
    // Bytes the outbox refuses at its bound never reach the page, which
    // would wait for them without end: the read fails instead.
    if (got > 0 && !Channel(core.outbox, *channel).send_owned_bytes(std::move(buf)))
      return r.error("failed to read: the page takes no more bytes now");
    r.ok(got);
  });
  add("plugin:fs|write", [res](const CommandRequest& req, Responder r) {
    const std::string* rid = req.header("rid");
    if (!req.raw || rid == nullptr) return r.error("missing rid header");
    json::Object args;
    // The body carries the bytes, so the number comes as header text; it is put into an object to
    // go through the same lookup as the other operations' arguments.
    args.insert_or_assign("rid", static_cast<std::uint64_t>(std::strtoull(rid->c_str(), nullptr, 10)));
    auto fd = fd_of(*res, json::Value(std::move(args)));
    if (!fd.ok()) return r.error(fd.error());
    std::string_view bytes = req.body;
    std::size_t written = 0;
    // A write may take only part of the bytes, so it goes on from where the last one stopped. On
    // an error the bytes already written stay in the file, and the page is not told how many there
    // were.
    while (written < bytes.size()) {
      ssize_t n = ::write(*fd, bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return r.error("failed to write: " + platform::os_error_text(errno));
      written += static_cast<std::size_t>(n);
    }
    r.ok(written);
  });
  add("plugin:fs|seek", [res](const CommandRequest& req, Responder r) {
    auto fd = fd_of(*res, req.args);
    if (!fd.ok()) return r.error(fd.error());
    // The offset is signed, because seeking from the current position or the end may go backwards:
    // whence 2 with offset -10 lands ten bytes before the end.
    auto offset = req.args.find("offset") ? req.args.find("offset")->as_i64() : std::nullopt;
    auto whence = req.args.find("whence") ? req.args.find("whence")->as_u64() : std::nullopt;
    if (!offset || !whence || *whence > 2) return r.error("invalid seek arguments");
    int how = *whence == 0 ? SEEK_SET : *whence == 1 ? SEEK_CUR : SEEK_END;
    off_t pos = ::lseek(*fd, static_cast<off_t>(*offset), how);
    if (pos < 0) return r.error("failed to seek: " + platform::os_error_text(errno));
    r.ok(static_cast<std::uint64_t>(pos));
  });
  add("plugin:fs|fstat", [res](const CommandRequest& req, Responder r) {
    auto fd = fd_of(*res, req.args);
    if (!fd.ok()) return r.error(fd.error());
    struct stat st{};
    if (::fstat(*fd, &st) != 0) return r.error("failed to stat: " + platform::os_error_text(errno));
    // An open descriptor refers to the file itself, not to a link that led to it, so isSymlink is
    // false.
    r.ok(info_value(st, false));
  });
  // A watch is closed here, on the main thread that owns it; a file or a
  // copy on the worker, after the operations queued before the close.
  auto close_file = on_worker(worker, [res](const CommandRequest& req, Responder r) {
    // Dereferenced without a test: resources|close, the one caller, has already checked that the
    // number is there.
    auto key = static_cast<std::uint32_t>(*arg_u64(req.args, "rid"));
    if (auto it = res->files.find(key); it != res->files.end()) {
      ::close(it->second.fd);
      res->files.erase(it);
      return r.ok();
    }
    // Files and copies are closed by the same command, so a number that names no open file is
    // tried as a copy before it is called invalid.
    if (close_copy(*res, key)) return r.ok();
    r.error("resource id " + std::to_string(key) + " is invalid");
  });
  core.commands.add("plugin:resources|close", [res, close_file](const CommandRequest& req, Responder r) {
    assert_main_thread();
    auto rid = arg_u64(req.args, "rid");
    if (!rid.ok()) return r.error(rid.error());
    // Watches are tried first because they can be looked up on this thread; a number that is no
    // watch goes on to the worker, which gives the answer.
    if (stop_watch(*res, static_cast<std::uint32_t>(*rid))) return r.ok();
    close_file(req, std::move(r));
  });
}

// The arguments are read here and the paths looked at on the worker; the
// watch starts back on the main thread, where its monitors live.
void watch_ops(ShellCore& core, std::shared_ptr<FsResources> res, SerialWorker* worker) {
  core.commands.add("plugin:fs|watch", [&core, res, worker](const CommandRequest& req, Responder r) {
    const json::Value* paths = req.args.find("paths");
    const json::Value* channel = req.args.find("onEvent");
    if (paths == nullptr || paths->as_array() == nullptr) return r.error("invalid type for key paths");
    auto id = channel ? parse_channel_arg(*channel) : std::nullopt;
    if (!id) return r.error("invalid type for key onEvent");
    std::vector<std::string> list;
    // One path of the wrong type or outside the scope refuses the whole call, before anything is
    // queued or watched.
    for (const json::Value& p : *paths->as_array()) {
      const std::string* s = p.as_string();
      if (s == nullptr) return r.error("invalid type for key paths");
      if (Status st = check_fs_scope(*s); !st.ok()) return r.error(st.error());
      list.push_back(*s);
    }
    bool recursive = false;
    unsigned delay = 0;
    if (const json::Value* o = req.args.find("options")) {
      // Options that are missing or of the wrong type leave the defaults: folders not followed
      // downwards, and a delay of 0.
      if (auto b = arg_opt_bool(*o, "recursive"); b.ok()) recursive = b->value_or(false);
      if (const json::Value* d = o->find("delayMs")) delay = static_cast<unsigned>(d->as_u64().value_or(0));
    }
    // The job captures copies, since `req` may be gone when it runs. The responder is copied and
    // not moved, because it is needed below if the worker refuses the job.
    bool posted = worker->post([&core, res, list = std::move(list), recursive, delay, to = *id, r] {
      auto folders = watched_folders(list, recursive);
      if (!folders.ok()) return r.error(folders.error());
      // Only the list of folders crosses back; `res` is captured too, so the table is still there
      // when the main thread gets to it. The page is answered with the watch's number once the
      // watch has started.
      post_to_main([&core, res, folders = std::move(*folders), recursive, delay, to, r] {
        r.ok(start_watch(core, *res, folders, recursive, delay, to));
      });
    });
    // A refused job will not run, so nothing else would answer the page.
    if (!posted) r.error(kWorkerBusy);
  });
  core.commands.add("plugin:fs|unwatch", [res](const CommandRequest& req, Responder r) {
    auto rid = arg_u64(req.args, "rid");
    if (!rid.ok()) return r.error(rid.error());
    // Unlike resources|close this accepts watches only: the number of an open file is called
    // invalid here, and the file stays open.
    if (!stop_watch(*res, static_cast<std::uint32_t>(*rid))) return r.error("resource id " + std::to_string(*rid) + " is invalid");
    r.ok();
  });
}

}  // namespace

// Makes one table of resources for the file, copy and watch commands, so that resources|close can
// find each kind by its number. The worker must exist before the commands are registered, as they
// keep a plain pointer to it; the core owns it and must not replace it while they can still be
// called.
void register_fs_plugins(ShellCore& core) {
  auto res = std::make_shared<FsResources>();
  if (!core.files) core.files = std::make_unique<SerialWorker>("quarn-shell-files", "the file-system plugin");
  path_ops(core, core.files.get());
  file_ops(core, res, core.files.get());
  copy_ops(core, res, core.files.get());
  watch_ops(core, res, core.files.get());
}

}  // namespace quarn::shell
