// Clients that stop reading or crowd the daemon never hold up a session,
// another client, or the daemon itself.

#include <gtest/gtest.h>

#include "protocol/listing.h"
#include "session_steps.h"

namespace quarn::test {
namespace {

TEST(UnrulyClients, AClientThatStopsReadingHoldsUpNobody) {
  Daemon daemon;
  ASSERT_TRUE(daemon.start());
  Client spawner(daemon.socket_path());
  ASSERT_TRUE(greet(spawner));
  auto req = spawn_request(2, kUuidA);
  // Bursts a watcher that reads can always keep up with; one that never
  // reads overflows its queue within a few of them.
  req.execCmd =
      "read go; for i in $(seq 1 20); do head -c 400000 /dev/zero | tr '\\0' q; sleep 0.05; done; "
      "echo; echo all-$((7*6)); exec sleep 30\n";
  ASSERT_TRUE(spawner.send_json(FrameTag::Spawn, req));
  ASSERT_TRUE(spawner.until(FrameTag::Spawned));

  // Watches the session and never reads a byte.
  Client stuck(daemon.socket_path());
  ASSERT_TRUE(greet(stuck));
  ASSERT_TRUE(stuck.send_json(FrameTag::Attach, protocol::Attach{2, "attach", kUuidA, -1, 80, 24}));
  // Its output starts where the Attach found the session.
  std::uint64_t attached_at = 0;
  {
    Client lister(daemon.socket_path());
    ASSERT_TRUE(greet(lister));
    ASSERT_TRUE(lister.send_json(FrameTag::List, protocol::OpOnly{3, "list"}));
    auto listed = lister.until_json<protocol::ListReply>(FrameTag::ListReply);
    ASSERT_TRUE(listed && listed->sessions.size() == 1);
    attached_at = listed->sessions[0].totalWritten;
  }

  type(spawner, kUuidA, "\n");
  Seen seen;
  ASSERT_TRUE(read_until_output(spawner, kUuidA, "all-42", seen, 30000ms)) << seen.output.size() << " " << seen.output.substr(0, 300);
  EXPECT_GE(seen.output.size(), 8000000u);

  // Others are served as usual, and the shell still hears its writer.
  Client newcomer(daemon.socket_path());
  EXPECT_TRUE(greet(newcomer));
  type(spawner, kUuidA, "x");
  EXPECT_TRUE(read_until_output(spawner, kUuidA, "x", seen));
  // The stuck client kept its connection. Once it reads, it hears how much
  // of the output its session's ring no longer held, and the rest comes,
  // to the end.
  Seen stuck_seen;
  EXPECT_TRUE(read_until_output(stuck, kUuidA, "all-42", stuck_seen, 30000ms)) << stuck_seen.output.size();
  auto gaps = frames_of<protocol::Attached>(stuck_seen, FrameTag::Attached);
  std::erase_if(gaps, [](const protocol::Attached& a) { return a.id != 0; });
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_GT(gaps[0].droppedBytes, 0u);
  EXPECT_EQ(attached_at + stuck_seen.output.size() + gaps[0].droppedBytes, seen.output.size())
      << "what it got and what it was told it missed make the whole output";
  EXPECT_EQ(stuck_seen.output.substr(stuck_seen.output.size() - 100), seen.output.substr(seen.output.size() - 100));
}

TEST(UnrulyClients, TooManyConnectionsCloseTheIdlestNotTheNewcomer) {
  Daemon daemon;
  ASSERT_TRUE(daemon.start());
  std::vector<std::unique_ptr<Client>> crowd;
  // Greeted, so that none of them is cut for silence however slowly the
  // machine opens them all.
  for (int i = 0; i < 254; ++i) {
    crowd.push_back(std::make_unique<Client>(daemon.socket_path()));
    ASSERT_TRUE(crowd.back()->connected()) << i;
    ASSERT_TRUE(greet(*crowd.back())) << i << ": " << daemon.stderr_text();
  }
  Client surplus(daemon.socket_path());
  EXPECT_TRUE(greet(surplus)) << "the newcomer was turned away";
  EXPECT_TRUE(crowd.front()->closed_by_peer()) << "the connection idle longest was not closed";
  ASSERT_TRUE(daemon.running());
  ASSERT_TRUE(crowd.back()->send_json(FrameTag::List, protocol::OpOnly{2, "list"}));
  EXPECT_TRUE(crowd.back()->until(FrameTag::ListReply)) << "a connection heard from lately was closed";
}

}  // namespace
}  // namespace quarn::test
