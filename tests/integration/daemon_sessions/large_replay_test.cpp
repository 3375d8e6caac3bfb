// A ring larger than one frame can carry is replayed whole, in several
// Scrollback frames, never announced and then left out.

#include <gtest/gtest.h>

#include "protocol/frame_codec.h"
#include "session_steps.h"

namespace quarn::test {
namespace {

TEST(LargeReplay, ARingBeyondOneFrameArrivesWholeAndInOrder) {
  constexpr int kLines = 2400000;  // about 18.5 MB, more than one frame's payload
  std::string expected;
  for (int i = 1; i <= kLines; ++i) expected += std::to_string(i) + "\r\n";
  expected += "END\r\n";
  ASSERT_GT(expected.size(), protocol::MAX_PAYLOAD);

  Daemon daemon;
  ASSERT_TRUE(daemon.start());
  Client owner(daemon.socket_path());
  ASSERT_TRUE(greet(owner));
  auto req = spawn_request(2, kUuidA);
  req.ringBytes = 24u << 20;
  req.execCmd = "seq 1 " + std::to_string(kLines) + "; echo END; exec sleep 60\n";
  ASSERT_TRUE(owner.send_json(FrameTag::Spawn, req));
  Seen seen;
  // The viewer attaches only after the last line is out. From then on the session just sleeps, so
  // toOffset is final and everything arrives as replay, not as live output.
  ASSERT_TRUE(read_until_output(owner, kUuidA, "END\r\n", seen, 60000ms));

  Client viewer(daemon.socket_path());
  ASSERT_TRUE(greet(viewer));
  ASSERT_TRUE(viewer.send_json(FrameTag::Attach, protocol::Attach{2, "attach", kUuidA, 0, 80, 24}));
  auto attached = viewer.expect_json<protocol::Attached>(FrameTag::Attached, 10000ms);
  ASSERT_TRUE(attached);
  EXPECT_EQ(attached->fromOffset, 0u);
  EXPECT_EQ(attached->toOffset, expected.size());
  EXPECT_EQ(attached->droppedBytes, 0u);

  std::string replay;
  int frames = 0;
  auto head = uuid_bytes(kUuidA);
  while (replay.size() < expected.size()) {
    auto f = viewer.next(10000ms);
    ASSERT_TRUE(f) << "the replay stopped after " << replay.size() << " bytes in " << frames << " frames";
    ASSERT_EQ(f->tag, FrameTag::Scrollback);
    // Each Scrollback frame repeats the session's 16 uuid bytes before its output; they are cut
    // off before the pieces are joined.
    ASSERT_EQ(as_string(f->payload).substr(0, 16), head);
    replay += as_string(f->payload).substr(16);
    ++frames;
  }
  EXPECT_EQ(frames, 2);
  // Compared inside EXPECT_TRUE so that a failure does not print both 20 MB strings.
  EXPECT_TRUE(replay == expected) << "the replayed bytes differ from the output";
}

}  // namespace
}  // namespace quarn::test
