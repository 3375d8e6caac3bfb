// A client that falls behind a session's output is never left waiting in
// silence: the session waits a moment for it, then its connection is cut,
// and re-attaching from the last offset it holds fills the gap exactly.

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <thread>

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

// True once the daemon has ended the connection both ways; nothing is read.
bool hung_up(const Client& c, std::chrono::milliseconds timeout) {
  pollfd p{c.fd(), POLLRDHUP, 0};
  return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0 && (p.revents & (POLLHUP | POLLRDHUP));
}

// Output frames of `uuid` until the stream ends; a frame cut short by the
// end is not counted, as a client cannot use it either.
void read_to_end(Client& c, const std::string& uuid, Seen& seen) {
  read_while_not(c, uuid, seen, [](const Seen&) { return false; }, 20000ms);
}

TEST(LaggingClient, IsCutAfterTheBoundAndCatchesUpExactlyFromItsLastOffset) {
  Daemon daemon;
  ASSERT_TRUE(daemon.start());
  auto req = spawn_request(2, kUuidA);
  req.ringBytes = 64u << 20;  // holds everything, so nothing is dropped for good
  req.execCmd = "seq 1 " + std::to_string(kLines) + "; echo END; exec sleep 60\n";

  Seen first;
  {
    Client lagging(daemon.socket_path());
    ASSERT_TRUE(greet(lagging));
    ASSERT_TRUE(lagging.send_json(FrameTag::Spawn, req));
    // Reads nothing until the daemon gives up on it: it must not wait
    // forever, nor keep the shell stopped.
    ASSERT_TRUE(hung_up(lagging, 15000ms)) << "a client that stopped reading was never cut";
    read_to_end(lagging, kUuidA, first);
    EXPECT_TRUE(std::any_of(first.others.begin(), first.others.end(),
                            [](const protocol::Frame& f) { return f.tag == FrameTag::Spawned; }));
  }
  const std::string expected = expected_output();
  ASSERT_LT(first.output.size(), expected.size()) << "the client was cut only after everything arrived";
  ASSERT_EQ(first.output, expected.substr(0, first.output.size())) << "what arrived before the cut is in order";

  // Scrollback then live output, read until the end marker. A reader that
  // a loaded machine slows past the bound is cut again, and does what any
  // client does: attaches once more from what it holds.
  std::string rest;
  auto head = uuid_bytes(kUuidA);
  auto deadline = Clock::now() + 60s;
  for (int attach = 0; rest.size() < expected.size() - first.output.size() && Clock::now() < deadline; ++attach) {
    ASSERT_LT(attach, 5) << "cut again and again after " << rest.size() << " bytes";
    Client back(daemon.socket_path());
    ASSERT_TRUE(greet(back));
    auto since = static_cast<std::int64_t>(first.output.size() + rest.size());
    ASSERT_TRUE(back.send_json(FrameTag::Attach, protocol::Attach{3, "attach", kUuidA, since, 80, 24}));
    auto attached = back.until_json<protocol::Attached>(FrameTag::Attached);
    ASSERT_TRUE(attached);
    EXPECT_EQ(attached->fromOffset, static_cast<std::uint64_t>(since));
    EXPECT_EQ(attached->droppedBytes, 0u);
    EXPECT_FALSE(attached->reset);
    while (rest.size() < expected.size() - first.output.size()) {
      auto f = back.next(10000ms);
      if (!f) break;
      if ((f->tag == FrameTag::Scrollback || f->tag == FrameTag::PtyOutput) && as_string(f->payload).substr(0, 16) == head)
        rest += as_string(f->payload).substr(16);
    }
  }
  EXPECT_EQ(first.output.size() + rest.size(), expected.size());
  EXPECT_TRUE(first.output + rest == expected) << "the bytes after the re-attach are not the shell's";
}

TEST(LaggingClient, AGapTheRingNoLongerHoldsIsCountedInDroppedBytes) {
  Daemon daemon;
  ASSERT_TRUE(daemon.start());
  auto req = spawn_request(2, kUuidA);
  req.ringBytes = 65536;
  req.execCmd = "seq 1 " + std::to_string(kLines) + "; echo END; exec sleep 60\n";

  Seen first;
  {
    Client lagging(daemon.socket_path());
    ASSERT_TRUE(greet(lagging));
    ASSERT_TRUE(lagging.send_json(FrameTag::Spawn, req));
    ASSERT_TRUE(hung_up(lagging, 15000ms));
    read_to_end(lagging, kUuidA, first);
  }
  const std::string expected = expected_output();
  // The shell runs on once the client is cut; wait for its end marker in
  // the ring before coming back.
  Client back(daemon.socket_path());
  ASSERT_TRUE(greet(back));
  std::optional<protocol::Attached> attached;
  std::string replay;
  for (auto deadline = Clock::now() + 30s; Clock::now() < deadline;) {
    ASSERT_TRUE(back.send_json(FrameTag::Attach,
                               protocol::Attach{3, "attach", kUuidA, static_cast<std::int64_t>(first.output.size()), 80, 24}));
    attached = back.until_json<protocol::Attached>(FrameTag::Attached);
    ASSERT_TRUE(attached);
    auto scrollback = back.until(FrameTag::Scrollback);
    ASSERT_TRUE(scrollback);
    replay = as_string(scrollback->payload).substr(16);
    if (attached->toOffset == expected.size()) break;
    ASSERT_TRUE(back.send_json(FrameTag::Detach, protocol::Detach{4, "detach", {kUuidA}}));
    ASSERT_TRUE(back.until(FrameTag::Ack));
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(attached->toOffset, expected.size());
  EXPECT_EQ(attached->fromOffset, expected.size() - 65536);
  EXPECT_EQ(attached->droppedBytes, attached->fromOffset - first.output.size());
  EXPECT_EQ(replay, expected.substr(attached->fromOffset));
}

}  // namespace
}  // namespace quarn::test
