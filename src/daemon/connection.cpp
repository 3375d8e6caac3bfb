#include "daemon/connection.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "daemon/dispatch.h"
#include "daemon/replies.h"
#include "platform/thread.h"
#include "protocol/frame_codec.h"
#include "protocol/json_frame.h"

namespace quarn::daemon {

namespace {

// How long a closing connection waits for its peer to take the frames still
// queued before the transport is cut.
constexpr auto kDrainLimit = std::chrono::seconds(2);

std::atomic<std::uint64_t> g_next_sink_id{1};

}  // namespace

std::uint64_t next_sink_id() { return g_next_sink_id.fetch_add(1); }

bool handle_hello(protocol::InputStream& in, const ConnectionContext& ctx, ServerState& server) {
  auto frame = protocol::read_frame(in);
  if (!frame.ok()) return false;
  if (frame->tag != protocol::FrameTag::Hello) {
    send_error_reply(ctx, protocol::errors::expected_hello());
    return false;
  }
  auto hello = protocol::decode_json<protocol::Hello>(frame->payload);
  if (!hello.ok()) {
    send_error_reply(ctx, protocol::errors::bad_hello());
    return false;
  }
  if (hello->proto != protocol::PROTOCOL_VERSION) {
    send_error_reply(ctx, protocol::errors::proto_mismatch(hello->id));
    return false;
  }
  protocol::HelloOk ok;
  ok.id = hello->id;
  ok.proto = protocol::PROTOCOL_VERSION;
  ok.daemonPid = server.daemon_pid;
  ok.sessionCount = server.registry->count();
  ok.epoch = *ctx.epoch;
  ok.sinkId = ctx.sink_id;
  ok.daemonVersion = DAEMON_VERSION;
  if (server.system_info) ok.system = server.system_info();
  protocol::send_reply(ctx.sender, ok);
  return true;
}

void serve_connection(ConnectionStreams streams, ServerState& server, std::uint64_t sink_id,
                      std::optional<WriterIdentity> identity) {
  ConnectionContext ctx;
  ctx.sink_id = sink_id;
  ctx.output = std::make_shared<ConnectionOutput>(streams.out, streams.abort);
  ctx.sender = protocol::FrameSender(std::static_pointer_cast<protocol::FrameOutlet>(ctx.output));
  ctx.epoch = server.epoch;
  ctx.identity = identity;

  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool writer_done = false;
  auto writer = platform::start_thread("", "connection " + std::to_string(ctx.sink_id), [&] {
    ctx.output->run_writer(HELLO_LIMIT);
    std::lock_guard lock(done_mutex);
    writer_done = true;
    done_cv.notify_all();
  });
  if (!writer.ok()) return;

  // Heard from before its greeting can leave (the HelloOk may be written
  // at once, by this thread): a client that has its HelloOk counts as
  // heard from, so a connection made after it is always the newer.
  if (streams.heard) streams.heard();
  if (handle_hello(streams.in, ctx, server)) {
    ctx.output->greeted();
    for (;;) {
      auto frame = protocol::read_frame(streams.in);
      if (!frame.ok()) break;
      if (streams.heard) streams.heard();
      if (dispatch_request(*frame, ctx, server) == Flow::stop) break;
    }
  }

  // Closed first, so a session waiting for room on this connection gives
  // up at once instead of holding its sinks while they are removed.
  ctx.output->close();
  remove_sink_everywhere(*server.registry, ctx);
  {
    std::unique_lock lock(done_mutex);
    if (!done_cv.wait_for(lock, kDrainLimit, [&] { return writer_done; })) {
      lock.unlock();
      ctx.output->disconnect();
    }
  }
  writer->join();
  ctx.output->retire();
}

}  // namespace quarn::daemon
