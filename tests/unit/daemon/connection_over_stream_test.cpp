// The connection handling runs over any byte stream; here in-memory pipes
// carry connections whose peers have identities, as overlay streams do.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "daemon/connection.h"
#include "support/memory_pipe.h"
#include "platform/process_lifetime.h"
#include "protocol/frame_codec.h"
#include "protocol/handshake.h"
#include "protocol/json_frame.h"
#include "protocol/session_replies.h"
#include "protocol/session_requests.h"

namespace quarn::daemon {
namespace {

using test::Pipe;

using protocol::FrameTag;
using namespace std::chrono_literals;

// A peer with an identity, served by serve_connection on its own thread.
class Peer {
 public:
  Peer(ServerState& server, std::uint64_t sink, std::optional<WriterIdentity> identity) {
    thread_ = std::thread([this, &server, sink, identity] {
      serve_connection({to_daemon_, from_daemon_, [this] { close(); }}, server, sink, identity);
    });
    send(FrameTag::Hello, protocol::Hello{1, "hello", 1, 1});
    EXPECT_EQ(next()->tag, FrameTag::HelloOk);
  }
  ~Peer() {
    close();
    thread_.join();
  }
  template <class R>
  void send(FrameTag tag, const R& record) {
    auto frame = protocol::encode_json_frame(tag, record);
    ASSERT_TRUE(protocol::write_frame(to_daemon_, tag, frame.payload).ok());
  }
  std::optional<protocol::Frame> next(std::chrono::milliseconds timeout = 5000ms) {
    if (!from_daemon_.wait_bytes(timeout)) return std::nullopt;
    auto f = protocol::read_frame(from_daemon_);
    if (!f.ok()) return std::nullopt;
    return std::move(*f);
  }
  // The next frame of the tag, skipping output.
  std::optional<protocol::Frame> until(FrameTag tag, std::chrono::milliseconds timeout = 5000ms) {
    while (auto f = next(timeout))
      if (f->tag == tag) return f;
    return std::nullopt;
  }
  void close() {
    to_daemon_.close();
    from_daemon_.close();
  }

 private:
  Pipe to_daemon_, from_daemon_;
  std::thread thread_;
};

WriterIdentity key(std::uint8_t fill) {
  WriterIdentity k;
  k.fill(fill);
  return k;
}

std::optional<std::uint64_t> writer_in(const std::optional<protocol::Frame>& f) {
  auto w = protocol::decode_json<protocol::WriterChanged>(f->payload);
  return w.ok() ? w->writer : std::optional<std::uint64_t>(999);
}

TEST(ConnectionOverStream, ADeviceGetsItsWriteRoleBackOnANewStream) {
  ServerState server;
  server.epoch = std::make_shared<const std::string>("0190a6c2-0000-7000-8000-000000000000");
  server.fork_runner = [](const std::function<int()>& f) { return platform::run_on_spawner(f); };
  const std::string uuid = "0190a6c2-5555-7000-8000-000000000005";

  auto first = std::make_unique<Peer>(server, 101, key(1));
  protocol::Spawn spawn;
  spawn.id = 2;
  spawn.uuid = uuid;
  spawn.cols = 80;
  spawn.rows = 24;
  spawn.shell = "/bin/sh";
  first->send(FrameTag::Spawn, spawn);
  ASSERT_TRUE(first->until(FrameTag::Spawned));
  // The device's stream drops without a release; the role stays with its key.
  Peer watcher(server, 102, key(2));
  watcher.send(FrameTag::Attach, protocol::Attach{3, "attach", uuid, -1, 80, 24});
  ASSERT_TRUE(watcher.until(FrameTag::Attached));
  first.reset();
  auto released = watcher.until(FrameTag::WriterChanged);
  ASSERT_TRUE(released);
  EXPECT_EQ(writer_in(released), std::nullopt);

  // Another device takes the free role; the first device, back on a new
  // stream, finds it taken by a different key and does not get it.
  watcher.send(FrameTag::TakeWrite, protocol::TakeWrite{4, "takeWrite", uuid});
  EXPECT_EQ(writer_in(watcher.until(FrameTag::WriterChanged)), std::optional<std::uint64_t>(102));
  Peer back(server, 103, key(1));
  back.send(FrameTag::Attach, protocol::Attach{5, "attach", uuid, -1, 80, 24});
  auto attached = back.next();
  ASSERT_TRUE(attached);
  EXPECT_EQ(attached->tag, FrameTag::Attached);

  // The watcher's own device, on a second stream, is given the role back.
  Peer again(server, 104, key(2));
  again.send(FrameTag::Attach, protocol::Attach{6, "attach", uuid, -1, 80, 24});
  EXPECT_EQ(writer_in(again.until(FrameTag::WriterChanged)), std::optional<std::uint64_t>(104));
  EXPECT_EQ(writer_in(back.until(FrameTag::WriterChanged)), std::optional<std::uint64_t>(104));

  again.send(FrameTag::KillAll, protocol::OpOnly{7, "killAll"});
  EXPECT_TRUE(again.until(FrameTag::Ack));
}

}  // namespace
}  // namespace quarn::daemon
