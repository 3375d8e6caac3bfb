// Watching a session: replay from an offset, live output after it, resizing,
// and the two clients that share one session.

#include <thread>

#include <gtest/gtest.h>

#include "session_steps.h"

namespace quarn::test {
namespace {

class Attaching : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon.start()) << daemon.stderr_text(); }

  std::unique_ptr<Client> connect() {
    auto c = std::make_unique<Client>(daemon.socket_path());
    auto ok = greet(*c);
    EXPECT_TRUE(ok);
    if (ok && ok->sinkId) sink_ids[c.get()] = *ok->sinkId;
    return c;
  }

  protocol::Attach attach_request(std::uint32_t id, std::int64_t since) {
    return protocol::Attach{id, "attach", kUuidA, since, 80, 24};
  }

  Daemon daemon;
  std::map<Client*, std::uint64_t> sink_ids;
};

TEST_F(Attaching, ReplayFromAnOffsetIsExactlyWhatWasMissed) {
  auto a = connect();
  ASSERT_TRUE(a->send_json(FrameTag::Spawn, spawn_request(2, kUuidA)));
  ASSERT_TRUE(a->expect_json<protocol::Spawned>(FrameTag::Spawned));
  type(*a, kUuidA, "printf 'one-%s\\n' 1 2 3\n");
  Seen before;
  ASSERT_TRUE(read_until_output(*a, kUuidA, "one-3\r\n", before));
  std::uint64_t seen_to = before.output.size();

  // Detached, the session goes on: a second client types into it meanwhile.
  ASSERT_TRUE(a->send(FrameTag::Detach, std::string(R"({"id":3,"op":"detach","uuids":[")") + kUuidA + "\"]}"));
  ASSERT_TRUE(a->until(FrameTag::Ack));
  auto b = connect();
  ASSERT_TRUE(b->send_json(FrameTag::Attach, attach_request(4, -1)));
  std::vector<protocol::Frame> before_attached;
  auto attached_b_frame = b->until(FrameTag::Attached, 5000ms, &before_attached);
  ASSERT_TRUE(attached_b_frame);
  auto attached_b = protocol::decode_json<protocol::Attached>(attached_b_frame->payload);
  ASSERT_TRUE(attached_b.ok());
  EXPECT_EQ(attached_b->fromOffset, attached_b->toOffset);  // a negative offset replays nothing
  EXPECT_FALSE(attached_b->reset);
  EXPECT_EQ(attached_b->droppedBytes, 0u);
  type(*b, kUuidA, "echo two-$((2+2))\n");
  Seen live_b;
  ASSERT_TRUE(read_until_output(*b, kUuidA, "two-4\r\n", live_b));
  EXPECT_TRUE(frames_of<protocol::Attached>(live_b, FrameTag::Attached).empty());
  for (const auto& f : live_b.others) EXPECT_NE(f.tag, FrameTag::Scrollback);

  // Back from where it stopped: exactly the bytes it missed, then live.
  ASSERT_TRUE(a->send_json(FrameTag::Attach, attach_request(5, static_cast<std::int64_t>(seen_to))));
  auto attached_a = a->expect_json<protocol::Attached>(FrameTag::Attached);
  ASSERT_TRUE(attached_a);
  EXPECT_EQ(attached_a->id, 5u);
  EXPECT_EQ(attached_a->uuid, kUuidA);
  EXPECT_EQ(attached_a->fromOffset, seen_to);
  EXPECT_FALSE(attached_a->reset);
  EXPECT_EQ(attached_a->droppedBytes, 0u);
  auto scroll = a->until(FrameTag::Scrollback);
  ASSERT_TRUE(scroll);
  std::string replay = as_string(scroll->payload);
  ASSERT_EQ(replay.substr(0, 16), uuid_bytes(kUuidA));
  replay = replay.substr(16);
  EXPECT_EQ(replay.size(), attached_a->toOffset - attached_a->fromOffset);
  // What b saw live from its attach point is, byte for byte, in the replay there.
  ASSERT_GE(attached_b->toOffset, seen_to);
  EXPECT_EQ(replay.substr(attached_b->toOffset - seen_to, live_b.output.size()), live_b.output);

  // From 0, the replay starts with everything a saw first.
  ASSERT_TRUE(a->send_json(FrameTag::Attach, attach_request(6, 0)));
  ASSERT_TRUE(a->until(FrameTag::Attached));
  auto full = a->until(FrameTag::Scrollback);
  ASSERT_TRUE(full);
  EXPECT_EQ(as_string(full->payload).substr(16, before.output.size()), before.output);
}

TEST_F(Attaching, OffsetsOutsideTheRingAreReported) {
  auto a = connect();
  auto req = spawn_request(2, kUuidA);
  req.ringBytes = 1000;
  req.execCmd = "head -c 5000 /dev/zero | tr '\\0' z; echo; echo done-$((3*3)); exec sleep 30\n";
  ASSERT_TRUE(a->send_json(FrameTag::Spawn, req));
  ASSERT_TRUE(a->expect_json<protocol::Spawned>(FrameTag::Spawned));
  Seen seen;
  ASSERT_TRUE(read_until_output(*a, kUuidA, "done-9\r\n", seen));
  std::uint64_t total = seen.output.size();

  struct Case {
    std::int64_t since;
    std::uint64_t from;
    bool reset;
    std::uint64_t dropped;
    std::size_t replayed;
  } cases[] = {
      {-1, total, false, 0, 0},
      {0, total - 1000, false, total - 1000, 1000},
      {static_cast<std::int64_t>(total - 10), total - 10, false, 0, 10},
      {static_cast<std::int64_t>(total), total, false, 0, 0},
      {static_cast<std::int64_t>(total + 4000), total, true, 0, 0},
  };
  auto b = connect();
  std::uint32_t id = 10;
  for (const auto& c : cases) {
    ASSERT_TRUE(b->send_json(FrameTag::Attach, attach_request(++id, c.since)));
    auto attached = b->expect_json<protocol::Attached>(FrameTag::Attached);
    ASSERT_TRUE(attached) << c.since;
    EXPECT_EQ(attached->fromOffset, c.from) << c.since;
    EXPECT_EQ(attached->toOffset, total) << c.since;
    EXPECT_EQ(attached->reset, c.reset) << c.since;
    EXPECT_EQ(attached->droppedBytes, c.dropped) << c.since;
    EXPECT_EQ(attached->epoch->size(), 36u);
    if (c.replayed > 0) {
      auto scroll = b->next();
      ASSERT_TRUE(scroll && scroll->tag == FrameTag::Scrollback) << c.since;
      EXPECT_EQ(as_string(scroll->payload).substr(16), seen.output.substr(total - c.replayed)) << c.since;
    }
  }
  // Nothing else was sent: no Scrollback for the empty ranges.
  ASSERT_TRUE(b->send(FrameTag::Resize, std::string(R"({"id":99,"op":"resize","uuid":")") + kUuidA +
                                            R"(","cols":80,"rows":24})"));
  auto next = b->next();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->tag, FrameTag::Ack);
}

TEST_F(Attaching, ReplayAndLiveOutputMeetWithoutGapOrRepeat) {
  auto a = connect();
  auto req = spawn_request(2, kUuidA);
  req.ringBytes = 8 * 1024 * 1024;
  // A steady stream of small bursts, long enough for several Attaches to
  // land in the middle of it, and few enough frames for a client to read
  // them all afterwards.
  req.execCmd =
      "for i in $(seq 0 149); do seq $((i*400+1)) $((i*400+400)) | cat; sleep 0.002; done; echo end-of-count\n";
  ASSERT_TRUE(a->send_json(FrameTag::Spawn, req));
  ASSERT_TRUE(a->expect_json<protocol::Spawned>(FrameTag::Spawned));
  Seen first;
  ASSERT_TRUE(read_until_output(*a, kUuidA, "\n2000\r", first));
  std::vector<std::unique_ptr<Client>> watchers;
  for (int k = 0; k < 8; ++k) {
    watchers.push_back(connect());
    ASSERT_TRUE(watchers.back()->send_json(FrameTag::Attach, attach_request(3, 0)));
    std::this_thread::sleep_for(40ms);
  }
  // Every watcher reads at once, as real clients do: one left unread while
  // the others are checked would be cut as a lagging client.
  struct Outcome {
    std::string failure;
    std::string all;
    bool mid = false;
  };
  std::vector<Outcome> outcomes(watchers.size());
  std::vector<std::thread> readers;
  for (std::size_t k = 0; k < watchers.size(); ++k) {
    readers.emplace_back([&, k] {
      auto& w = *watchers[k];
      auto& out = outcomes[k];
      auto attached = w.expect_json<protocol::Attached>(FrameTag::Attached);
      if (!attached) return void(out.failure = "no Attached");
      if (attached->fromOffset != 0u) return void(out.failure = "Attached from a later offset");
      if (attached->toOffset > 0) {
        auto scroll = w.next();
        if (!scroll || scroll->tag != FrameTag::Scrollback) return void(out.failure = "no Scrollback");
        out.all = as_string(scroll->payload).substr(16);
      }
      if (out.all.size() != attached->toOffset) return void(out.failure = "Scrollback shorter than toOffset");
      Seen live;
      // A hang guard: the stream alone takes most of 20 s on a busy machine.
      if (!read_until_output(w, kUuidA, "end-of-count", live, 120000ms))
        return void(out.failure = "no end-of-count");
      out.mid = !live.output.empty() && live.output.find("\n60000\r") != std::string::npos;
      out.all += live.output;
    });
  }
  for (auto& r : readers) r.join();
  int mid_count = 0;
  for (auto& out : outcomes) {
    ASSERT_EQ(out.failure, "");
    if (out.mid) ++mid_count;
    // Every number from 1 to 60000 once, in order.
    std::size_t pos = out.all.find("1\r\n");
    ASSERT_EQ(pos, 0u);
    for (int n = 1; n <= 60000; ++n) {
      std::string line = std::to_string(n) + "\r\n";
      ASSERT_EQ(out.all.compare(pos, line.size(), line), 0) << "gap or repeat before " << n;
      pos += line.size();
    }
  }
  EXPECT_GE(mid_count, 1) << "no Attach landed in the middle of the stream";
}

TEST_F(Attaching, OutputAfterALongSilenceIsSentAndKept) {
  auto a = connect();
  auto req = spawn_request(2, kUuidA);
  // Silent for longer than a session's reader waits before it gives back
  // the room it reads into.
  req.execCmd = "printf 'before-%s\\n' 1 2 3; sleep 2; printf 'after-%s\\n' 4 5 6; exec sleep 600\n";
  ASSERT_TRUE(a->send_json(FrameTag::Spawn, req));
  ASSERT_TRUE(a->expect_json<protocol::Spawned>(FrameTag::Spawned));
  Seen live;
  ASSERT_TRUE(read_until_output(*a, kUuidA, "after-6\r\n", live, 15000ms));
  EXPECT_NE(live.output.find("before-1\r\nbefore-2\r\nbefore-3\r\nafter-4\r\n"), std::string::npos)
      << live.output;

  auto b = connect();
  ASSERT_TRUE(b->send_json(FrameTag::Attach, attach_request(3, 0)));
  auto attached = b->expect_json<protocol::Attached>(FrameTag::Attached);
  ASSERT_TRUE(attached);
  EXPECT_EQ(attached->toOffset, live.output.size());
  auto scroll = b->until(FrameTag::Scrollback);
  ASSERT_TRUE(scroll);
  EXPECT_EQ(as_string(scroll->payload).substr(16), live.output) << "the ring holds what was sent, and only that";
}

TEST_F(Attaching, ResizeReachesTheShell) {
  auto a = connect();
  ASSERT_TRUE(a->send_json(FrameTag::Spawn, spawn_request(2, kUuidA)));
  ASSERT_TRUE(a->expect_json<protocol::Spawned>(FrameTag::Spawned));
  ASSERT_TRUE(a->send(FrameTag::Resize, std::string(R"({"id":3,"op":"resize","uuid":")") + kUuidA +
                                            R"(","cols":132,"rows":43})"));
  Seen seen;
  ASSERT_TRUE(read_while_not(*a, kUuidA, seen, [](const Seen& s) {
    return !frames_of<protocol::Ack>(s, FrameTag::Ack).empty();
  }));
  type(*a, kUuidA, "stty size\n");
  EXPECT_TRUE(read_until_output(*a, kUuidA, "43 132\r\n", seen)) << seen.output;
  // An Attach sizes the session to the attaching client.
  auto b = connect();
  auto att = attach_request(4, -1);
  att.cols = 90;
  att.rows = 20;
  ASSERT_TRUE(b->send_json(FrameTag::Attach, att));
  ASSERT_TRUE(b->until(FrameTag::Attached));
  type(*a, kUuidA, "stty size\n");
  EXPECT_TRUE(read_until_output(*a, kUuidA, "20 90\r\n", seen)) << seen.output;
}

}  // namespace
}  // namespace quarn::test
