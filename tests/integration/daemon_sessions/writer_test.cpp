// The write role: only the writer's keystrokes reach the shell, and every
// change of writer reaches every watcher.

#include <gtest/gtest.h>

#include "session_steps.h"

namespace quarn::test {
namespace {

struct Watcher {
  std::unique_ptr<Client> client;
  std::uint64_t sink = 0;
  Seen seen;
};

class WriteRole : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon.start()) << daemon.stderr_text();
    for (auto* w : {&a, &b}) {
      w->client = std::make_unique<Client>(daemon.socket_path());
      auto ok = greet(*w->client);
      ASSERT_TRUE(ok && ok->sinkId);
      w->sink = *ok->sinkId;
    }
    ASSERT_TRUE(a.client->send_json(FrameTag::Spawn, spawn_request(2, kUuidA)));
    ASSERT_TRUE(a.client->expect_json<protocol::Spawned>(FrameTag::Spawned));
    ASSERT_TRUE(b.client->send_json(FrameTag::Attach, protocol::Attach{2, "attach", kUuidA, -1, 80, 24}));
    ASSERT_TRUE(b.client->until(FrameTag::Attached));
  }

  void send_uuid_request(Watcher& w, FrameTag tag, std::uint32_t id) {
    ASSERT_TRUE(w.client->send(tag, "{\"id\":" + std::to_string(id) + ",\"op\":\"x\",\"uuid\":\"" + kUuidA + "\"}"));
  }

  // Waits until this watcher has seen `count` WriterChanged events.
  std::vector<protocol::WriterChanged> writer_events(Watcher& w, std::size_t count) {
    read_while_not(*w.client, kUuidA, w.seen, [&](const Seen& s) {
      return frames_of<protocol::WriterChanged>(s, FrameTag::WriterChanged).size() >= count;
    });
    return frames_of<protocol::WriterChanged>(w.seen, FrameTag::WriterChanged);
  }

  // Both type a marker; true when `writer`'s marker reached the shell and the
  // other's did not.
  void expect_only_writer_types(Watcher& writer, Watcher& other, const std::string& tag) {
    type(*other.client, kUuidA, "echo other-" + tag + "-$((1+1))\n");
    type(*writer.client, kUuidA, "echo writer-" + tag + "-$((1+1))\n");
    for (auto* w : {&writer, &other}) {
      ASSERT_TRUE(read_until_output(*w->client, kUuidA, "writer-" + tag + "-2", w->seen)) << w->seen.output;
      EXPECT_EQ(w->seen.output.find("other-" + tag), std::string::npos) << w->seen.output;
    }
  }

  Daemon daemon;
  Watcher a, b;
};

TEST_F(WriteRole, TheSpawnerWritesAndTheRoleMovesOnRequest) {
  expect_only_writer_types(a, b, "first");
  // The spawner became writer without an event; the attach of a second
  // client changed nothing.
  EXPECT_TRUE(frames_of<protocol::WriterChanged>(a.seen, FrameTag::WriterChanged).empty());
  EXPECT_TRUE(frames_of<protocol::WriterChanged>(b.seen, FrameTag::WriterChanged).empty());

  send_uuid_request(b, FrameTag::TakeWrite, 5);
  for (auto* w : {&a, &b}) {
    auto events = writer_events(*w, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].uuid, kUuidA);
    EXPECT_EQ(events[0].writer, std::optional<std::uint64_t>(b.sink));
  }
  expect_only_writer_types(b, a, "second");

  // Taking a role one holds changes nothing.
  send_uuid_request(b, FrameTag::TakeWrite, 6);
  // A release by a non-writer changes nothing either.
  send_uuid_request(a, FrameTag::ReleaseWrite, 7);
  send_uuid_request(b, FrameTag::ReleaseWrite, 8);
  for (auto* w : {&a, &b}) {
    auto events = writer_events(*w, 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].writer, std::nullopt);
  }
  read_while_not(*b.client, kUuidA, b.seen,
                 [](const Seen& s) { return frames_of<protocol::Ack>(s, FrameTag::Ack).size() >= 3; });
  auto acks_b = frames_of<protocol::Ack>(b.seen, FrameTag::Ack);
  ASSERT_EQ(acks_b.size(), 3u);
  EXPECT_EQ(acks_b[0].id, 5u);
  EXPECT_EQ(acks_b[1].id, 6u);
  EXPECT_EQ(acks_b[2].id, 8u);

  // With nobody writing, the next Attach takes the role, and says so first.
  ASSERT_TRUE(a.client->send_json(FrameTag::Attach, protocol::Attach{9, "attach", kUuidA, -1, 80, 24}));
  Seen seen;
  read_while_not(*a.client, kUuidA, seen, [](const Seen& s) {
    return !frames_of<protocol::Attached>(s, FrameTag::Attached).empty();
  });
  std::vector<FrameTag> order;
  for (const auto& f : seen.others)
    if (f.tag == FrameTag::WriterChanged || f.tag == FrameTag::Attached) order.push_back(f.tag);
  EXPECT_EQ(order, (std::vector<FrameTag>{FrameTag::WriterChanged, FrameTag::Attached}));
  a.seen = seen;
  expect_only_writer_types(a, b, "third");
}

TEST_F(WriteRole, LeavingReleasesTheRole) {
  send_uuid_request(b, FrameTag::TakeWrite, 5);
  ASSERT_EQ(writer_events(a, 1).size(), 1u);
  // b vanishes without a word: the daemon treats it as a Detach.
  b.client->close();
  auto events = writer_events(a, 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].writer, std::nullopt);
  send_uuid_request(a, FrameTag::TakeWrite, 6);
  ASSERT_EQ(writer_events(a, 3).size(), 3u);
  type(*a.client, kUuidA, "echo back-$((5+5))\n");
  EXPECT_TRUE(read_until_output(*a.client, kUuidA, "back-10", a.seen));

  // An explicit Detach does the same, and the detached client hears no more.
  auto c = std::make_unique<Client>(daemon.socket_path());
  ASSERT_TRUE(greet(*c));
  ASSERT_TRUE(c->send(FrameTag::Detach, std::string(R"({"id":3,"op":"detach","uuids":[")") + kUuidA + "\"]}"));
  ASSERT_TRUE(a.client->send(FrameTag::Detach, std::string(R"({"id":4,"op":"detach","uuids":[")") + kUuidA + "\"]}"));
  ASSERT_TRUE(a.client->until(FrameTag::Ack));
  auto after = a.client->next(500ms);
  EXPECT_FALSE(after) << "a detached client still got tag " << (after ? int(after->tag) : 0);
}

}  // namespace
}  // namespace quarn::test
