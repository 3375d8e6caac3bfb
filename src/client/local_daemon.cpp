#include "client/local_daemon.h"

#include <future>
#include <thread>

#include "client/socket_transport.h"
#include "platform/detached_process.h"
#include "platform/instance_lock.h"
#include "platform/local_socket.h"
#include "platform/main_thread.h"
#include "platform/runtime_dir.h"
#include "platform/thread.h"
#include "platform/user_id.h"

namespace quarn::client {

namespace {

using Clock = std::chrono::steady_clock;

// Either the connected socket or the text of why there is none.
using Outcome = Result<platform::LocalStream>;

Outcome connect_socket(const std::string& socket, const std::optional<std::string>& executable) {
  auto stream = platform::connect_local(socket);
  if (stream) return stream;

  // Looked for and started at most once per attempt; the retries only reopen.
  if (!daemon_running()) {
    if (auto started = spawn_daemon_process(executable); !started) return fail(std::move(started).error());
  }
  const auto deadline = Clock::now() + kLocalConnectWindow;
  for (;;) {
    stream = platform::connect_local(socket);
    if (stream) return stream;
    if (Clock::now() >= deadline) return fail("timed out connecting to the local quarnd pipe");
    std::this_thread::sleep_for(kLocalRetryInterval);
  }
}

}  // namespace

Result<LocalDaemonPaths> local_daemon_paths() {
  QUARN_TRY_ASSIGN(auto runtime, platform::runtime_dir());
  const std::string sid = platform::user_sid_string();
  return LocalDaemonPaths{platform::daemon_socket_path(runtime, sid),
                          platform::instance_lock_path(runtime, sid)};
}

bool daemon_running() {
  auto paths = local_daemon_paths();
  if (!paths) return false;
  auto held = platform::instance_lock_held(paths->lock);
  return held && *held;
}

void wait_daemon_exit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline && daemon_running()) std::this_thread::sleep_for(kLocalRetryInterval);
}

Status spawn_daemon_process(const std::optional<std::string>& executable) {
  std::string path;
  if (executable) {
    path = *executable;
  } else {
    QUARN_TRY_ASSIGN(auto own, platform::own_executable_path());
    path = std::move(own);
  }
  return platform::start_detached(path, {"--daemon"});
}

namespace {

struct Attempt {
  Result<DaemonClientPtr> client;
  // The connection ended before the greeting: it reached a daemon on its
  // way out (killed, or at its idle exit), whose socket still took it.
  bool met_a_leaving_daemon = false;
};

Attempt connect_once(const LocalDaemonPaths& paths, const EventSinkPtr& events, std::uint32_t app_pid,
                     const LocalConnectOptions& options) {
  // The socket needs no runtime to drive it, so the thread ends once it has
  // handed the connection over.
  auto promise = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> outcome = promise->get_future();
  auto thread = platform::start_thread(
      "quarn-local-pipe", "connect_local_daemon",
      [promise, socket = paths.socket.string(), exe = options.daemon_executable] {
        promise->set_value(connect_socket(socket, exe));
      });
  if (!thread) return {fail("spawn local pipe thread: " + thread.error())};
  thread->detach();

  Outcome stream = fail("local pipe thread exited before connecting");
  try {
    stream = outcome.get();
  } catch (const std::future_error&) {
    // The thread ended without an outcome; the text above stands.
  }
  if (!stream) return {fail(std::move(stream).error())};

  StreamHalves halves = split_local_stream(std::move(*stream));
  auto client = DaemonClient::create(std::move(halves.reader), std::move(halves.writer), events, options.client);
  if (!client) return {std::move(client)};
  if (auto hello = (*client)->client_hello(app_pid); !hello)
    return {fail(std::move(hello).error()), (*client)->connection_ended()};
  return {std::move(client)};
}

}  // namespace

Result<DaemonClientPtr> connect_local_daemon(EventSinkPtr events, std::uint32_t app_pid,
                                             const LocalConnectOptions& options) {
  // It may start the daemon and waits for its greeting.
  platform::assert_off_main_thread();
  QUARN_TRY_ASSIGN(auto paths, local_daemon_paths());
  Attempt first = connect_once(paths, events, app_pid, options);
  if (!first.met_a_leaving_daemon) return std::move(first.client);
  // A daemon that has just ended may still have its socket open for a
  // moment after its connections closed: once it is gone, the next try
  // finds no daemon and starts one.
  wait_daemon_exit(kLocalConnectWindow);
  return std::move(connect_once(paths, events, app_pid, options).client);
}

}  // namespace quarn::client
