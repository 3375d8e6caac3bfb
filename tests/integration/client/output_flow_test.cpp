// A real flood through the real daemon into a page that parses more slowly
// than the shell writes: the session pauses and catches up again and again,
// the connection stays usable meanwhile, and Ctrl+C brings the prompt.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/uuid.h"
#include "local_node.h"
#include "protocol/binary_bodies.h"

namespace quarn::test::output_flow {
namespace {

using namespace std::chrono_literals;
using protocol::FrameTag;

const protocol::UuidBytes kFlooded = *parse_uuid("01900000-0000-7000-8000-0000000f1000");
const protocol::UuidBytes kBeside = *parse_uuid("01900000-0000-7000-8000-0000000f2000");

Status type(client::DaemonClient& c, const protocol::UuidBytes& uuid, std::string_view keys) {
  return c.send_frame({FrameTag::Input, protocol::encode_session_body(
                                            uuid, {reinterpret_cast<const std::uint8_t*>(keys.data()), keys.size()})});
}

Result<protocol::Spawned> spawn(client::DaemonClient& c, const protocol::UuidBytes& uuid) {
  protocol::Spawn spawn;
  spawn.id = c.next_request_id();
  spawn.uuid = uuid_text(uuid);
  spawn.cols = 80;
  spawn.rows = 24;
  return c.spawn_session(spawn);
}

// Whether the newest output holds `needle`: the flood before it runs to
// hundreds of MB, too much to search at every chunk.
bool ends_with_text(const std::vector<std::vector<std::uint8_t>>& chunks, std::string_view needle) {
  std::string tail;
  for (std::size_t i = chunks.size() > 64 ? chunks.size() - 64 : 0; i < chunks.size(); ++i) {
    tail.append(chunks[i].begin(), chunks[i].end());
  }
  return tail.find(needle) != std::string::npos;
}

TEST_F(LocalNode, AFloodPausesAndCatchesUpWhileTheConnectionServesOthersAndCtrlCBringsThePrompt) {
  auto events = std::make_shared<RecordingSink>();
  auto made = connect(events);
  ASSERT_TRUE(made.ok()) << made.error();
  auto& c = **made;
  auto flooded = std::make_shared<RecordingChannel>();
  auto credit = std::make_shared<client::OutputCredit>();
  c.add_output_channel(kFlooded, flooded, credit, 80, 24);
  auto beside = std::make_shared<RecordingChannel>();
  c.add_output_channel(kBeside, beside);
  ASSERT_TRUE(spawn(c, kFlooded).ok());
  ASSERT_TRUE(spawn(c, kBeside).ok());

  // The page: too slow for the flood however fast the machine lets the
  // shell write. It parses nothing until the flood has outrun it past the
  // high mark, then what arrived at about 8 MB/s, saying so in steps; a
  // page that merely parsed at that pace kept up with a shell slowed by a
  // busy machine and never paused it.
  std::atomic<bool> parsing{true};
  std::thread page([&] {
    std::size_t parsed = 0;
    bool behind = false;
    while (parsing) {
      std::this_thread::sleep_for(15ms);
      if (!behind && credit->unparsed() <= client::OutputCredit::kHighMark) continue;
      behind = true;
      const std::size_t arrived = flooded->received;
      parsed = std::min<std::size_t>(arrived, parsed + 120'000);
      credit->set_parsed(parsed);
      if (parsed == arrived) behind = false;
    }
  });
  ASSERT_TRUE(type(c, kFlooded, "yes flood-line\n").ok());
  // Several pauses, each caught up from the ring with a notice.
  EXPECT_TRUE(flooded->notices.wait_for([](const auto& all) { return all.size() >= 4; }, 60s))
      << flooded->notices.items().size() << " catch-ups";
  // The same connection serves another session meanwhile.
  ASSERT_TRUE(type(c, kBeside, "echo beside-$((6*7))\n").ok());
  EXPECT_TRUE(beside->wait_text("beside-42", 20s));
  // What waits unparsed stays near the mark.
  EXPECT_LE(credit->unparsed(), client::OutputCredit::kHighMark + protocol::MAX_PAYLOAD);

  ASSERT_TRUE(type(c, kFlooded, "\x03").ok());
  ASSERT_TRUE(type(c, kFlooded, "echo done-$((6*7))\n").ok());
  EXPECT_TRUE(flooded->chunks.wait_for([](const auto& all) { return ends_with_text(all, "done-42"); }, 30s));
  parsing = false;
  page.join();
  for (const auto& notice : flooded->notices.items()) EXPECT_NE(notice.find("\"resumed\":true"), std::string::npos);
}

TEST_F(LocalNode, KeysTypedWhileTheOutputOfASessionItStartedWaitsStillReachIt) {
  auto made = connect();
  ASSERT_TRUE(made.ok()) << made.error();
  auto& c = **made;
  auto watching = connect();
  ASSERT_TRUE(watching.ok()) << watching.error();
  auto& watcher = **watching;
  const auto uuid = new_uuid_v7_bytes();

  // A page that never reports and holds at most a byte: the prompt alone
  // pauses the session, and nothing resumes it.
  auto paged = std::make_shared<RecordingChannel>();
  c.add_output_channel(uuid, paged, std::make_shared<client::OutputCredit>(1, 0), 80, 24);
  auto seen = std::make_shared<RecordingChannel>();
  watcher.add_output_channel(uuid, seen);
  ASSERT_TRUE(spawn(c, uuid).ok());
  protocol::Attach attach{watcher.next_request_id(), "attach", uuid_text(uuid), -1, 80, 24};
  ASSERT_TRUE(watcher.attach_session(attach).ok());
  ASSERT_TRUE(paged->chunks.wait_for(
      [](const auto& all) {
        std::size_t bytes = 0;
        for (const auto& chunk : all) bytes += chunk.size();
        return bytes > 1;
      },
      20s));
  // The reader answers this only after it has dealt with the output before
  // it, so the pause's frames go out before the keys below.
  ASSERT_TRUE(c.list_sessions().ok());

  ASSERT_TRUE(type(c, uuid, "echo typed-$((6*7))\n").ok());
  EXPECT_TRUE(seen->wait_text("typed-42", 20s)) << seen->text();
}

}  // namespace
}  // namespace quarn::test::output_flow
