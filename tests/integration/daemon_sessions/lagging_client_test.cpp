// A client that falls behind a session's output is never cut and never left
// waiting in silence: the shell runs on without it, and once it reads again
// it gets every byte from where it stood, or, where the ring no longer holds
// them, word of exactly how many were dropped and the output from there.

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <thread>

#include "protocol/listing.h"
#include "session_steps.h"

namespace quarn::test {
namespace {

constexpr int kLines = 3000000;  // about 23 MB through the terminal, far beyond any queue

// The shell's output as the terminal shows it: every line ends in CR LF.
std::string expected_output() {
  std::string text;
  text.reserve(24u << 20);
  for (int i = 1; i <= kLines; ++i) text += std::to_string(i) + "\r\n";
  return text + "END\r\n";
}

// True when the daemon has ended the connection within the time; nothing
// is read.
bool hung_up(const Client& c, std::chrono::milliseconds timeout) {
  pollfd p{c.fd(), POLLRDHUP, 0};
  return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0 && (p.revents & (POLLHUP | POLLRDHUP));
}

// What a client reads of a session, output and word of gaps, in order.
struct Stream {
  std::string before;  // output before the first gap
  std::vector<protocol::Attached> gaps;
  std::string after;  // output after it
  std::string& output() { return gaps.empty() ? before : after; }
};

// Reads `uuid`'s frames until `total` bytes of output (counting the gaps)
// have come or the stream went quiet for `quiet`.
bool read_stream(Client& c, const std::string& uuid, std::uint64_t total, Stream& stream,
                 std::chrono::milliseconds quiet = 20000ms) {
  const auto head = uuid_bytes(uuid);
  auto reached = [&] {
    std::uint64_t at = stream.gaps.empty() ? stream.before.size() : stream.gaps.back().toOffset + stream.after.size();
    return at >= total;
  };
  while (!reached()) {
    auto f = c.next(quiet);
    if (!f) return false;
    if (f->tag == FrameTag::PtyOutput && as_string(f->payload).substr(0, 16) == head) {
      stream.output() += as_string(f->payload).substr(16);
    } else if (f->tag == FrameTag::Attached) {
      auto gap = protocol::decode_json<protocol::Attached>(f->payload);
      if (gap.ok() && gap->id == 0) stream.gaps.push_back(*gap);
    }
  }
  return true;
}

// Waits until the session has written `total` bytes, as List tells.
bool session_reached(const std::string& socket, std::uint64_t total) {
  Client lister(socket);
  if (!greet(lister)) return false;
  for (auto deadline = Clock::now() + 60s; Clock::now() < deadline;) {
    if (!lister.send_json(FrameTag::List, protocol::OpOnly{9, "list"})) return false;
    auto reply = lister.until_json<protocol::ListReply>(FrameTag::ListReply);
    if (!reply) return false;
    for (const auto& s : reply->sessions) {
      if (s.uuid == kUuidA && s.totalWritten >= total) return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(LaggingClient, IsNeverCutAndGetsEveryByteOnceItReadsAgain) {
  Daemon daemon;
  ASSERT_TRUE(daemon.start());
  auto req = spawn_request(2, kUuidA);
  req.ringBytes = 64u << 20;  // holds everything, so nothing is dropped
  req.execCmd = "seq 1 " + std::to_string(kLines) + "; echo END; exec sleep 60\n";
  const std::string expected = expected_output();

  Client lagging(daemon.socket_path());
  ASSERT_TRUE(greet(lagging));
  ASSERT_TRUE(lagging.send_json(FrameTag::Spawn, req));
  // Reads nothing while the shell writes it all: the shell does not wait
  // for it, and its connection stays.
  ASSERT_TRUE(session_reached(daemon.socket_path(), expected.size())) << "the shell waited for a client that reads nothing";
  EXPECT_FALSE(hung_up(lagging, 200ms)) << "a client that stopped reading was cut";

  Stream stream;
  ASSERT_TRUE(read_stream(lagging, kUuidA, expected.size(), stream)) << stream.before.size() << " bytes came";
  EXPECT_TRUE(stream.gaps.empty()) << "a ring that holds everything lost " << stream.gaps[0].droppedBytes;
  EXPECT_EQ(stream.before.size(), expected.size());
  EXPECT_TRUE(stream.before == expected) << "the bytes are not the shell's, in order";
}

TEST(LaggingClient, AGapTheRingNoLongerHoldsIsToldWithItsSizeAndTheOutputGoesOnFromThere) {
  Daemon daemon;
  ASSERT_TRUE(daemon.start());
  auto req = spawn_request(2, kUuidA);
  req.ringBytes = 65536;
  req.execCmd = "seq 1 " + std::to_string(kLines) + "; echo END; exec sleep 60\n";
  const std::string expected = expected_output();

  Client lagging(daemon.socket_path());
  ASSERT_TRUE(greet(lagging));
  ASSERT_TRUE(lagging.send_json(FrameTag::Spawn, req));
  ASSERT_TRUE(session_reached(daemon.socket_path(), expected.size()));
  EXPECT_FALSE(hung_up(lagging, 200ms));

  Stream stream;
  ASSERT_TRUE(read_stream(lagging, kUuidA, expected.size(), stream));
  // What was queued before it fell behind, then the word of the gap, then
  // the ring's output from its oldest byte on.
  ASSERT_EQ(stream.gaps.size(), 1u);
  const protocol::Attached& gap = stream.gaps[0];
  EXPECT_EQ(gap.uuid, kUuidA);
  EXPECT_EQ(gap.fromOffset, gap.toOffset);
  EXPECT_GE(gap.fromOffset, expected.size() - 65536);
  EXPECT_EQ(gap.droppedBytes, gap.fromOffset - stream.before.size());
  EXPECT_FALSE(gap.reset);
  EXPECT_TRUE(stream.before == expected.substr(0, stream.before.size()));
  EXPECT_TRUE(stream.after == expected.substr(gap.fromOffset)) << stream.after.size() << " bytes after the gap";
}

}  // namespace
}  // namespace quarn::test
