/*
 * Answers a Spawn by joining the connection to a live session of that UUID, or by starting a shell
 * in a new pseudo-terminal and registering it. The registry's lock is held from the lookup until
 * the new session is in the map, and a failure before that point sends an error reply and adds no
 * entry. After it the order matters: sink, write role, meta.json and reply come first, then the
 * gate lets the reader thread run, and last any command not passed as an argument is typed in.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "common/shell_choice.h"
#include "daemon/replies.h"
#include "daemon/dispatch.h"
#include "daemon/session_delivery.h"
#include "daemon/session_lifecycle.h"
#include "daemon/session_meta.h"
#include "daemon/uuid_parse.h"
#include "platform/file_access.h"
#include "platform/os_text.h"
#include "platform/process_lifetime.h"
#include "protocol/json_frame.h"
#include "protocol/session_replies.h"
#include "protocol/session_requests.h"

namespace quarn::daemon {

namespace {

using protocol::FrameTag;

bool is_folder(const std::string& path) {
  // With the error code a path that cannot be examined counts as no folder instead of throwing.
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

// A requested folder the system would read as another one is refused rather
// than replaced by the fallback.
Result<std::string, std::error_code> start_folder(const std::optional<std::string>& requested) {
  if (requested) {
    if (auto checked = platform::OsText::from(*requested); !checked) return fail(checked.error());
  }
  // A folder that cannot be resolved or does not exist is no error: USERPROFILE is tried next,
  // then the empty string.
  if (auto cwd = resolve_cwd(requested); cwd && is_folder(*cwd)) return *cwd;
  if (const char* profile = std::getenv("USERPROFILE"); profile && is_folder(profile)) return std::string(profile);
  return std::string();  // the daemon's own folder
}

std::vector<std::string> shell_environment() {
  auto env = platform::current_environment();
  // The inherited TERM goes first, so the list holds exactly one. The equals sign in the match
  // spares longer names such as TERMINFO.
  std::erase_if(env, [](const std::string& e) { return e.rfind("TERM=", 0) == 0; });
  env.emplace_back("TERM=xterm-256color");
  return env;
}

// A POSIX shell runs a command that ends with a line break as its login
// command; any other command text is typed into the interactive shell.
bool build_arguments(const std::string& program, const std::optional<std::string>& exec_cmd,
                     std::vector<std::string>& args) {
  // The result says whether exec_cmd went into args; on false the handler types it in later. A
  // program that is no POSIX shell gets no arguments.
  if (!is_posix_shell(program)) return false;
  if (exec_cmd && !exec_cmd->empty() && (exec_cmd->back() == '\r' || exec_cmd->back() == '\n')) {
    std::string trimmed = *exec_cmd;
    while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == '\n')) trimmed.pop_back();
    // "ls" with a line break becomes -ilc "ls". A line break alone trims to nothing, so the shell
    // starts interactive and the text is typed.
    if (!trimmed.empty()) {
      args = {"-ilc", trimmed};
      return true;
    }
  }
  args = {"-il"};
  return false;
}

std::int64_t now_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : ms;
}

// Writes the session's meta.json; true when its folder now exists.
bool record_session_meta(const protocol::Spawn& req, std::optional<std::uint32_t> pid, std::int64_t spawned_at) {
  // The values go by position and must follow SessionMeta's field order; cwd and execCmd have the
  // same type, so a swap would still compile.
  return write_session_meta({req.uuid, req.kind, req.cwd, req.execCmd, pid, spawned_at, req.quarnId, req.wingId})
      .ok();
}

void reply_spawned(const ConnectionContext& ctx, const protocol::Spawn& req, std::optional<std::uint32_t> pid,
                   bool reused) {
  protocol::send_spawned(ctx.sender, {req.id, req.uuid, pid, reused});
}

}  // namespace

template <>
Flow handle<protocol::FrameTag::Spawn>(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server) {
  auto req = read_or_reply<protocol::Spawn>(frame, ctx);
  if (!req) return Flow::next;
  auto uuid = parse_uuid(req->uuid);
  if (!uuid) {
    send_error_reply(ctx, protocol::errors::bad_uuid(req->id));
    return Flow::next;
  }
  auto io_error = [&](const std::string& text) {
    send_error_reply(ctx, protocol::errors::spawn_failed(req->id, text));
    return Flow::next;
  };

  // Held while the shell starts, so two Spawns of one UUID never both start one.
  auto sessions = server.registry->lock();
  // A dead session still in the map does not count: its entry is replaced further down, and its
  // own cleanup then leaves the new one alone, because remove_if_same compares addresses.
  if (auto it = sessions->find(*uuid); it != sessions->end() && it->second->is_alive()) {
    // This copy keeps the session alive once the lock is gone and its entry may be erased.
    auto session = it->second;
    sessions.unlock();
    add_sink(*session, ctx);
    claim_writer(*session, *uuid, ctx.sink_id, ctx.identity);
    reply_spawned(ctx, *req, session->shell_pid, true);
    return Flow::next;
  }

  auto pty = platform::PtyMaster::open({req->rows, req->cols});
  if (!pty.ok()) return io_error(pty.error());

  // An absent shell means the default one, a present but empty one /bin/sh.
  std::string program = !req->shell ? default_shell() : req->shell->empty() ? std::string("/bin/sh") : *req->shell;
  std::vector<std::string> args;
  bool exec_via_args = build_arguments(program, req->execCmd, args);
  auto cwd = start_folder(req->cwd);
  // A refused folder travels on as the command's error, so one check below reports both.
  auto command = cwd ? platform::PtyCommand::from(program, args, shell_environment(), *cwd)
                     : Result<platform::PtyCommand, std::error_code>(fail(cwd.error()));
  if (!command) return io_error("cannot start " + program + ": " + platform::error_text(command.error()));

  auto child = pty->spawn(*command, server.fork_runner);
  if (!child.ok()) return io_error(child.error());
  int pid = child->pid();
  // From here each way out must unregister the group: the two failure paths below do, and
  // otherwise the reader thread does once the shell has ended.
  platform::register_process_group(pid);
  auto writer = pty->take_writer();
  auto input = writer.ok() ? platform::PtyInput::create(std::move(*writer), "session " + req->uuid)
                           : Result<platform::PtyInput>(fail(writer.error()));
  // Each step passes on the error of the one before, so the first failure is the one reported.
  auto reader = input.ok() ? pty->clone_reader() : Result<platform::PtyReader>(fail(input.error()));
  if (!input.ok() || !reader.ok()) {
    platform::unregister_process_group(pid);
    return io_error(input.ok() ? reader.error() : input.error());  // the child ends with its handle
  }

  std::uint64_t ring_bytes = req->ringBytes.value_or(default_ring_bytes(req->kind));
  auto session = std::make_shared<Session>(std::move(*pty), std::move(*input), std::move(*child), ring_bytes);
  // Filled in before the map holds the session and while the reader thread still waits, so no
  // other thread sees these half set.
  session->kind = req->kind;
  session->cwd = req->cwd;
  session->exec_cmd = req->execCmd;
  session->quarn_id = req->quarnId;
  session->wing_id = req->wingId;
  session->shell_pid = static_cast<std::uint32_t>(pid);
  session->spawned_at = now_millis();
  session->uuid = *uuid;
  session->epoch = server.epoch;

  // Made before the map insert, so a thread that cannot be started leaves no entry behind.
  auto gate = prepare_reader(server.registry, *uuid, session, std::move(*reader));
  if (!gate.ok()) {
    platform::unregister_process_group(pid);
    return io_error(gate.error());
  }
  (*sessions)[*uuid] = session;
  sessions.unlock();

  // The spawner is a sink and the writer, and the folder exists, before the
  // first output or exit can be seen: a shell that ends at once still
  // reports Exited here.
  add_sink(*session, ctx);
  session->writer.with([&](Session::WriterRole& role) { role = {ctx.sink_id, ctx.identity}; });
  // Set only when the write succeeded, and before the gate opens, because the exit path reads it
  // to decide whether there is a folder to remove.
  if (record_session_meta(*req, session->shell_pid, session->spawned_at)) session->meta_dir = req->uuid;
  reply_spawned(ctx, *req, session->shell_pid, false);
  gate->start();

  // Typed as given: nothing here adds a line break to a command that came without one.
  if (req->execCmd && !exec_via_args) (void)session->input.offer(*req->execCmd);
  return Flow::next;
}

}  // namespace quarn::daemon
