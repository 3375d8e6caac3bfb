#include "daemon/accept_loop.h"

#include <chrono>
#include <thread>

#include "daemon/connection.h"
#include "daemon/connection_table.h"
#include "daemon/socket_stream.h"
#include "platform/local_socket.h"
#include "platform/thread.h"

namespace quarn::daemon {

namespace {

constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

}  // namespace

Status accept_loop(std::shared_ptr<ServerState> server, const std::string& socket_path) {
  QUARN_TRY_ASSIGN(auto listener, platform::LocalListener::bind(socket_path));
  auto table = std::make_shared<ConnectionTable>(MAX_CONNECTIONS);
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
    auto stream = std::make_shared<SocketStream>(std::move(*accepted));
    std::uint64_t sink_id = next_sink_id();
    // Only the accept loop admits, so the table cannot fill up in between.
    ConnectionTable::Watching watching;
    if (table->full()) watching = watching_connections(*server->registry);
    table->admit(sink_id, [stream] { stream->shut_down(); }, watching);
    auto thread = platform::start_thread("quarn-pipe-conn", "accept loop", [server, stream, sink_id, table] {
      serve_connection({*stream, *stream, [stream] { stream->shut_down(); }, [&] { table->heard(sink_id); }},
                       *server, sink_id, std::nullopt);
      table->leave(sink_id);
    });
    if (thread.ok()) {
      thread->detach();
    } else {
      table->leave(sink_id);
    }
  }
}

}  // namespace quarn::daemon
