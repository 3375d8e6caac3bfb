/*
 * Starts a daemon in folders of its own and exchanges tagged frames with it over its socket.
 * QuarnDaemon::start() returns once the socket is there, so a viewer can connect at once. A
 * QuarnViewer goes through the Hello exchange before it spawns a session; the session's id stays
 * in session_, by which next_output() picks its frames and type() addresses its keys.
 * QuarnHost::open() makes one connection and one session for each viewer.
 */
#include "quarn_host.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <thread>

#include "daemon/uuid_parse.h"
#include "support/read_text.h"
#include "protocol/error_reply.h"
#include "protocol/session_replies.h"

namespace quarn::bench {

using protocol::FrameTag;

Result<std::unique_ptr<QuarnDaemon>> QuarnDaemon::start(Place& place) {
  auto root = place.new_folder("quarn");
  for (const char* sub : {"run", "profile", "home"}) {
    std::filesystem::create_directories(root / sub);
    ::chmod((root / sub).c_str(), 0700);
  }
  // HOME replaces the one Place sets for the whole run, so this daemon shares no home folder with
  // other programs.
  auto env = place.env({"XDG_RUNTIME_DIR=" + (root / "run").string(), "USERPROFILE=" + (root / "profile").string(),
                        "HOME=" + (root / "home").string(), "LC_ALL=C"});
  auto process = PtyProcess::start_quiet({place.quarn_bin(), "--daemon"}, env, (root / "daemon.stderr").string());
  if (!process) return fail(process.error());
  // The daemon reports no path, so this must match the name it gives its socket under
  // XDG_RUNTIME_DIR.
  std::string socket = (root / "run" / ("quarn-" + test::sid_text() + ".sock")).string();
  // A machine busy with other work can take seconds to run a new process.
  auto deadline = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    struct stat st {};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) break;
    // A daemon that dies early is noticed within one round, with its stderr as the reason, instead
    // of after 30 s.
    if ((*process)->wait_exit(milliseconds(0))) return fail("the daemon ended at start: " + test::read_text(root / "daemon.stderr"));
    if (Clock::now() >= deadline) return fail("the daemon made no socket in 30 s: " + test::read_text(root / "daemon.stderr"));
    std::this_thread::sleep_for(milliseconds(5));
  }
  return std::unique_ptr<QuarnDaemon>(new QuarnDaemon(socket, std::move(*process)));
}

QuarnDaemon::~QuarnDaemon() {
  {
    test::Client c(socket_path_);
    // Shutdown is sent only after a completed Hello. If a step fails, the wait below still runs
    // its 5 s and then kills the daemon.
    if (c.connected() && hello(c)) c.send(FrameTag::Shutdown, R"({"id":2,"op":"shutdown"})");
  }
  if (!process_->wait_exit(std::chrono::seconds(5))) process_->kill();
}

Result<std::unique_ptr<QuarnViewer>> QuarnViewer::connect(const QuarnDaemon& daemon) {
  std::unique_ptr<QuarnViewer> viewer(new QuarnViewer(daemon.socket_path()));
  if (!viewer->client_.connected()) return fail("cannot connect to the daemon");
  if (!viewer->client_.send_json(FrameTag::Hello, protocol::Hello{1, "hello", 1, 1})) return fail("Hello not sent");
  QUARN_TRY(viewer->until(FrameTag::HelloOk, std::chrono::seconds(5)));
  return viewer;
}

Status QuarnViewer::send_spawn(const protocol::Spawn& request) {
  auto bytes = daemon::parse_uuid(request.uuid);
  if (!bytes) return fail("bad uuid " + request.uuid);
  // Set before the request goes out, so the session's first output is already known as ours. A
  // later spawn on this connection moves the viewer to the new session.
  session_ = *bytes;
  if (!client_.send_json(FrameTag::Spawn, request)) return fail("Spawn not sent");
  return {};
}

namespace {
protocol::Spawn spawn_request(const std::string& uuid, const std::string& kind) {
  protocol::Spawn s;
  // Replies are told apart by their tag, so each request can use the same id.
  s.id = 2;
  s.uuid = uuid;
  s.kind = kind;
  s.cols = 200;
  s.rows = 50;
  s.shell = "/bin/sh";
  return s;
}
}  // namespace

// Returns without waiting for the reply: next_output() passes over the Spawned frame and reports a
// refused spawn as a daemon error.
Status QuarnViewer::spawn(const std::string& uuid, const std::string& kind, const std::string& command) {
  auto s = spawn_request(uuid, kind);
  // The closing line break makes the shell run the command and end with it.
  s.execCmd = command + "\n";
  return send_spawn(s);
}

Status QuarnViewer::spawn_idle(const std::string& uuid) {
  QUARN_TRY(send_spawn(spawn_request(uuid, "term")));
  QUARN_TRY(until(FrameTag::Spawned, std::chrono::seconds(10)));
  return {};
}

// Leaves session_ as it is, so next_output() does not show the attached session unless it was also
// the last one spawned here. The answer is left for until() to take.
bool QuarnViewer::send_attach(const std::string& uuid) {
  return client_.send_json(FrameTag::Attach, protocol::Attach{2, "attach", uuid, 0, 200, 50});
}

Result<std::vector<std::uint8_t>> QuarnViewer::until(FrameTag tag, milliseconds limit) {
  auto deadline = Clock::now() + limit;
  // Each round waits for what is left of the limit, not for the whole limit again. Frames with
  // other tags are dropped, output included, so output that matters must not be due while this
  // waits.
  while (in_.has_input(static_cast<int>(std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - Clock::now())).count()))) {
    auto f = protocol::read_frame(in_);
    if (!f) return fail("the daemon closed the connection");
    if (f->tag == tag) return std::move(f->payload);
    // Tested after the wanted tag, so a caller that waits for Error gets its payload and not a
    // failure.
    if (f->tag == FrameTag::Error) return fail("daemon error: " + test::as_string(f->payload));
  }
  return fail(std::string("no ") + std::string(protocol::to_string(tag)) + " in time");
}

// An empty view means nothing to show yet, either because the time ran out or because the frame
// was not output of this session; the caller asks again.
Result<std::string_view> QuarnViewer::next_output(milliseconds limit) {
  if (!in_.has_input(static_cast<int>(limit.count()))) return std::string_view{};
  auto f = protocol::read_frame(in_);
  if (!f) return fail("the daemon closed the connection");
  // The returned view points into this frame, so it holds only until the next call.
  frame_ = std::move(*f);
  auto ours = [&] {
    // The length comes first, so a short payload is never compared past its end.
    return frame_.payload.size() >= 16 && std::equal(session_.begin(), session_.end(), frame_.payload.begin());
  };
  switch (frame_.tag) {
    case FrameTag::PtyOutput:
      // Tested before ours(), which would take a short frame for another session's. A payload of
      // 21 bytes is 16 of session id and 5 of output.
      if (frame_.payload.size() < 16) return fail("short PtyOutput");
      if (!ours()) return std::string_view{};
      return std::string_view(reinterpret_cast<const char*>(frame_.payload.data()) + 16, frame_.payload.size() - 16);
    case FrameTag::Exited:
      if (!ours()) return std::string_view{};
      return fail("the session ended");
    case FrameTag::Attached: {
      // Unasked (id 0): this client fell behind the daemon's bound, and the
      // output goes on past what the session's ring no longer held.
      auto gap = protocol::decode_json<protocol::Attached>(frame_.payload);
      // A uuid that does not parse compares unequal to session_, so its gap is not counted.
      if (gap && gap->id == 0 && daemon::parse_uuid(gap->uuid) == session_) server_skipped(gap->droppedBytes);
      return std::string_view{};
    }
    case FrameTag::Error: {
      auto reply = protocol::decode_json<protocol::ErrorReply>(frame_.payload);
      auto refusal = reply ? protocol::errors::read_input_refused(*reply) : std::nullopt;
      // Refused input is only counted and the session goes on; any other error, or one that cannot
      // be decoded, ends the reading.
      if (!refusal) return fail("daemon error: " + test::as_string(frame_.payload));
      refused_ += refusal->bytes;
      return std::string_view{};
    }
    default: return std::string_view{};
  }
}

Status QuarnViewer::send_input(const protocol::UuidBytes& session, std::string_view bytes) {
  // The body is the raw session id and then the keys, with no length between: "ls\n" makes 19
  // bytes.
  std::string payload(reinterpret_cast<const char*>(session.data()), session.size());
  payload.append(bytes);
  if (!client_.send(FrameTag::Input, payload)) return fail("Input not sent");
  return {};
}

Status QuarnViewer::type(std::string_view bytes) { return send_input(session_, bytes); }

Status QuarnViewer::type_into(const std::string& uuid, std::string_view bytes, milliseconds limit) {
  auto session = daemon::parse_uuid(uuid);
  if (!session) return fail("bad uuid " + uuid);
  // Whole seconds and the rest in microseconds: 1500 ms gives 1 and 500000. The limit must be
  // above 0, as a zero time means no limit to the socket.
  timeval patience{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  if (::setsockopt(client_.fd(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience) != 0)
    return fail("no send limit on the socket");
  return send_input(*session, bytes);
}

Result<std::unique_ptr<Viewer>> QuarnHost::open(int index, const std::string& command) {
  QUARN_TRY_ASSIGN(auto viewer, QuarnViewer::connect(*daemon_));
  QUARN_TRY(viewer->spawn(uuid_for(index + 1), "term", command));
  return std::unique_ptr<Viewer>(std::move(viewer));
}

}  // namespace quarn::bench
