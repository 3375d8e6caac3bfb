#include "daemon/accept_loop.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "daemon/connection.h"
#include "daemon/socket_stream.h"
#include "platform/local_socket.h"
#include "platform/thread.h"

namespace quarn::daemon {

namespace {

constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

std::atomic<int> g_connections{0};

}  // namespace

Status accept_loop(std::shared_ptr<ServerState> server, const std::string& socket_path) {
  QUARN_TRY_ASSIGN(auto listener, platform::LocalListener::bind(socket_path));
  for (;;) {
    if (server->shutdown->is_set()) return {};
    auto accepted = listener.accept();
    if (!accepted.ok()) {
      if (accepted.error().fatal) return fail(accepted.error().text);
      // A back-off lets a passing shortage pass; a refused peer is no
      // shortage, and waiting for it would only delay the owner.
      if (!accepted.error().refused) std::this_thread::sleep_for(kAcceptBackoff);
      continue;
    }
    if (g_connections.fetch_add(1) >= MAX_CONNECTIONS) {
      g_connections.fetch_sub(1);
      continue;  // the stream closes here
    }
    auto stream = std::make_shared<SocketStream>(std::move(*accepted));
    std::uint64_t sink_id = next_sink_id();
    auto thread = platform::start_thread("quarn-pipe-conn", "accept loop", [server, stream, sink_id] {
      serve_connection({*stream, *stream, [stream] { stream->shut_down(); }}, *server, sink_id, std::nullopt);
      g_connections.fetch_sub(1);
    });
    if (thread.ok()) {
      thread->detach();
    } else {
      g_connections.fetch_sub(1);
    }
  }
}

}  // namespace quarn::daemon
