// The client's half of the local socket as a sender that must not wait: it
// takes what the socket takes at once, and nothing more while the daemon is
// not reading.

#include "client/socket_transport.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "platform/local_socket.h"
#include "support/temp_dir.h"

namespace quarn::test {
namespace {

struct Pair {
  std::optional<platform::LocalListener> listener;
  client::StreamHalves client;
  std::optional<platform::LocalStream> server;
};

Pair connect_pair(const TempDir& dir) {
  Pair pair;
  auto listener = platform::LocalListener::bind(dir / "s.sock");
  if (!listener) return pair;
  pair.listener.emplace(std::move(*listener));
  auto client = platform::connect_local(pair.listener->path());
  auto server = pair.listener->accept();
  if (!client || !server) return pair;
  pair.client = client::split_local_stream(std::move(*client));
  pair.server.emplace(std::move(*server));
  return pair;
}

// Reads from the server's end until `count` bytes came.
std::vector<std::uint8_t> read_count(platform::LocalStream& server, std::size_t count) {
  std::vector<std::uint8_t> got;
  std::vector<std::uint8_t> room(64u << 10);
  while (got.size() < count) {
    auto n = server.read_some(room);
    if (!n || *n == 0) break;
    got.insert(got.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  return got;
}

TEST(SocketTransport, AWriteThatMustNotWaitTakesWhatTheSocketHasRoomFor) {
  TempDir dir;
  Pair pair = connect_pair(dir);
  ASSERT_TRUE(pair.server && pair.client.writer);
  protocol::OutputStream& out = *pair.client.writer;

  // A key's frame, in two parts, goes whole into an empty socket.
  const std::vector<std::uint8_t> head{0, 0, 0, 2, 7}, body{'h', 'i'};
  const std::span<const std::uint8_t> key[] = {head, body};
  auto taken = out.write_gather(key, false);
  ASSERT_TRUE(taken.ok()) << taken.error().message;
  ASSERT_EQ(*taken, head.size() + body.size());
  EXPECT_EQ(read_count(*pair.server, 7), (std::vector<std::uint8_t>{0, 0, 0, 2, 7, 'h', 'i'}));

  // The server reads nothing: writes that must not wait fill the socket,
  // one returns short, and then one takes nothing, each at once.
  const std::vector<std::uint8_t> block(64u << 10, 'x');
  const std::span<const std::uint8_t> parts[] = {block};
  std::size_t sent = 0;
  for (;;) {
    auto n = out.write_gather(parts, false);
    ASSERT_TRUE(n.ok()) << n.error().message;
    sent += *n;
    if (*n < block.size()) break;
  }
  auto none = out.write_gather(parts, false);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0u);

  // A write that may wait goes whole once the server reads again.
  std::thread draining([&] { EXPECT_EQ(read_count(*pair.server, sent + block.size()).size(), sent + block.size()); });
  auto whole = out.write_gather(parts, true);
  draining.join();
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*whole, block.size());
}

}  // namespace
}  // namespace quarn::test
