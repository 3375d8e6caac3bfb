// The page's credit for a session's output, and what the connection does
// with it: a page that falls behind pauses the session (Detach, keeping the
// write role), what was on the way is dropped, and once the page catches up
// the connection attaches again from the last byte it forwarded.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/daemon_client.h"
#include "client/output_credit.h"
#include "common/uuid.h"
#include "fake_daemon.h"
#include "json/json.h"
#include "protocol/session_requests.h"

namespace quarn::test::output_flow {
namespace {

using client::OutputCredit;
using protocol::Frame;
using protocol::FrameTag;

TEST(OutputCredit, PausesAboveTheHighMarkAndCatchesUpAtTheLowOne) {
  struct Step {
    const char* what;
    std::uint64_t sent = 0;      // more bytes handed to the page
    std::uint64_t parsed = 0;    // the page's total, 0: no report
    bool above = false;          // add_sent's answer
    int caught_up = 0;           // hook calls after this step, in all
    std::uint64_t unparsed = 0;
  };
  const Step steps[] = {
      {"up to the high mark", 1000, 0, false, 0, 1000},
      {"one byte past it", 1, 0, true, 0, 1001},
      {"a report above the low mark", 0, 500, false, 0, 501},
      {"a report at the low mark", 0, 801, false, 1, 200},
      {"a late, smaller total changes nothing", 0, 300, false, 2, 200},
      {"more output", 900, 0, true, 2, 1100},
      {"a total beyond what was sent counts as everything", 0, 99'999, false, 3, 0},
  };
  OutputCredit credit(1000, 200);
  int hooks = 0;
  credit.on_caught_up([&] { ++hooks; });
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.sent) {
      EXPECT_EQ(credit.add_sent(s.sent), s.above);
    }
    if (s.parsed) credit.set_parsed(s.parsed);
    EXPECT_EQ(credit.unparsed(), s.unparsed);
    EXPECT_EQ(hooks, s.caught_up);
  }
}

TEST(OutputCredit, AWaitingProducerGoesOnAtTheLowMarkOrWhenClosed) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "caught up");
    OutputCredit credit(100, 10);
    EXPECT_TRUE(credit.wait_for_room());  // nothing sent: no wait
    credit.add_sent(150);
    std::atomic<int> answer{-1};
    std::thread producer([&] { answer = credit.wait_for_room() ? 1 : 0; });
    credit.set_parsed(100);  // 50 left: still waits
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(answer, -1);
    if (close) {
      credit.close();
    } else {
      credit.set_parsed(140);
    }
    producer.join();
    EXPECT_EQ(answer, close ? 0 : 1);
  }
}

const protocol::UuidBytes kSession = *parse_uuid("01900000-0000-7000-8000-00000000abcd");
const std::string kSessionText = "01900000-0000-7000-8000-00000000abcd";

protocol::Bytes output_body(std::string_view data) {
  protocol::Bytes body(kSession.begin(), kSession.end());
  body.insert(body.end(), data.begin(), data.end());
  return body;
}

// A connection with one credited session on a fake daemon that answers
// only the Hello; the test plays the daemon's part for the rest.
struct Flow {
  FakeDaemon fake{[](const Frame& f) -> std::vector<Frame> {
    if (f.tag != FrameTag::Hello) return {};
    return {json_frame(FrameTag::HelloOk, R"({"id":1,"proto":1,"daemonPid":9,"sessionCount":1,"epoch":"e","sinkId":7})")};
  }};
  client::DaemonClientPtr client = fake.connect();
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
  std::shared_ptr<OutputCredit> credit = std::make_shared<OutputCredit>(1000, 200);

  explicit Flow(bool writer) {
    EXPECT_TRUE(client->client_hello(1).ok());
    client->add_output_channel(kSession, channel, credit, 80, 24);
    if (writer) {
      fake.send_text(FrameTag::WriterChanged, R"({"id":0,"uuid":")" + kSessionText + R"(","writer":7})");
    }
  }
  void output(std::size_t n, char c = 'x') { fake.send(FrameTag::PtyOutput, output_body(std::string(n, c))); }
  // Sends a frame the page hears of behind what was sent before, and waits
  // for it: by then the reader has routed everything before it.
  bool marker() {
    const std::size_t seen = fake.sink->events.items().size();
    fake.send_text(FrameTag::WriterChanged, R"({"id":0,"uuid":")" + kSessionText + R"(","writer":7})");
    return fake.sink->wait_count(seen + 1);
  }
  std::size_t forwarded() const { return channel->text().size(); }
  bool wait_forwarded(std::size_t n) {
    return channel->chunks.wait_for([&](const auto& chunks) {
      std::size_t size = 0;
      for (const auto& chunk : chunks) size += chunk.size();
      return size >= n;
    });
  }
  // The next frame the client sends from `index` on, of `tag`.
  std::optional<Frame> frame_of(FrameTag tag, std::size_t& index) {
    for (;; ++index) {
      auto f = fake.wait_frame(index);
      if (!f) return std::nullopt;
      if (f->tag == tag) return f;
    }
  }
};

TEST(OutputFlow, APageThatFallsBehindPausesTheSessionAndCatchesUpFromTheLastByte) {
  Flow flow(true);
  flow.output(600);
  flow.output(600);  // 1200 unparsed: past the high mark
  ASSERT_TRUE(flow.wait_forwarded(1200));
  std::size_t at = 1;
  auto detach = flow.frame_of(FrameTag::Detach, at);
  ASSERT_TRUE(detach);
  EXPECT_NE(text_of(detach->payload).find(R"("uuids":[")" + kSessionText + "\"]"), std::string::npos);
  // The write role goes with the Detach: a writer takes it back at once.
  auto take = flow.frame_of(FrameTag::TakeWrite, at);
  ASSERT_TRUE(take);
  EXPECT_NE(text_of(take->payload).find(kSessionText), std::string::npos);

  // Output that was on its way is dropped; the ring has it.
  flow.output(500, 'y');
  ASSERT_TRUE(flow.marker());
  EXPECT_EQ(flow.forwarded(), 1200u);

  // Above the low mark nothing happens; at it, the catch-up attaches from
  // offset 1200 at the session's size.
  flow.credit->set_parsed(900);
  flow.credit->set_parsed(1000);
  auto attach = flow.frame_of(FrameTag::Attach, at);
  ASSERT_TRUE(attach);
  auto record = protocol::decode_json<protocol::Attach>(attach->payload);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->uuid, kSessionText);
  EXPECT_EQ(record->sinceOffset, 1200);
  EXPECT_EQ(record->cols, 80);
  EXPECT_EQ(record->rows, 24);

  // The ring no longer held 300 of the bytes since then: the page hears so
  // before the replay, and the live output follows.
  flow.fake.send_text(FrameTag::Attached, R"({"id":)" + std::to_string(record->id) + R"(,"uuid":")" + kSessionText +
                                              R"(","shellPid":5,"fromOffset":1500,"toOffset":1700,"epoch":"e",)"
                                              R"("reset":false,"droppedBytes":300})");
  flow.fake.send(FrameTag::Scrollback, output_body(std::string(200, 'r')));
  flow.output(4, 'l');
  ASSERT_TRUE(flow.wait_forwarded(1404));
  auto stream = flow.channel->stream.items();
  ASSERT_EQ(stream.size(), 5u);
  EXPECT_EQ(stream[2], R"(json:{"attached":{"fromOffset":1500,"toOffset":1700,"droppedBytes":300,"reset":false,)"
                       R"("resumed":true}})");
  EXPECT_EQ(stream[3], "bytes:" + std::string(200, 'r'));
  EXPECT_EQ(stream[4], "bytes:llll");

  // The next pause remembers where the output stands now: 1700 + 4.
  flow.output(1000);
  ASSERT_TRUE(flow.wait_forwarded(2404));
  ASSERT_TRUE(flow.frame_of(FrameTag::Detach, at));
  flow.credit->set_parsed(2404);
  auto again = flow.frame_of(FrameTag::Attach, ++at);
  ASSERT_TRUE(again);
  EXPECT_EQ(protocol::decode_json<protocol::Attach>(again->payload)->sinceOffset, 2704);
}

TEST(OutputFlow, AReaderPausesWithoutTakingTheRoleItDidNotHave) {
  Flow flow(false);
  flow.output(1001);
  ASSERT_TRUE(flow.wait_forwarded(1001));
  std::size_t at = 1;
  ASSERT_TRUE(flow.frame_of(FrameTag::Detach, at));
  // A frame of ours sent after the pause is the next one on the wire.
  ASSERT_TRUE(flow.client->send_frame({FrameTag::List, bytes_of(R"({"id":99,"op":"list"})")}).ok());
  auto next = flow.fake.wait_frame(at + 1);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->tag, FrameTag::List);
}

TEST(OutputFlow, ASessionThatEndedWhilePausedEndsItsTerminal) {
  Flow flow(true);
  flow.output(1001);
  ASSERT_TRUE(flow.wait_forwarded(1001));
  flow.credit->set_parsed(1001);
  std::size_t at = 1;
  auto attach = flow.frame_of(FrameTag::Attach, at);
  ASSERT_TRUE(attach);
  flow.fake.send_text(FrameTag::Error, R"({"id":)" + std::to_string(request_id(*attach)) +
                                           R"(,"code":"nosession","msg":"unknown uuid"})");
  auto exit = flow.fake.sink->wait_event("pty:exit");
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->payload, "\"" + kSessionText + "\"");
  // The route is gone: nothing more reaches the channel.
  flow.output(5, 'z');
  ASSERT_TRUE(flow.marker());
  EXPECT_EQ(flow.forwarded(), 1001u);
}

TEST(OutputFlow, APauseWhileTheConnectionDropsLeavesNothingWaiting) {
  Flow flow(true);
  flow.output(1001);
  ASSERT_TRUE(flow.wait_forwarded(1001));
  flow.fake.hang_up();
  // The page's report after the drop tries to catch up and returns at once.
  const auto before = std::chrono::steady_clock::now();
  flow.credit->set_parsed(1001);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_EQ(flow.forwarded(), 1001u);
}

TEST(OutputFlow, AnAttachOfThePagesOwnIsAnnouncedBeforeItsReplay) {
  Flow flow(false);
  std::thread answer([&] {
    std::size_t at = 1;
    auto attach = flow.frame_of(FrameTag::Attach, at);
    if (!attach) return;
    flow.fake.send_text(FrameTag::Attached, R"({"id":)" + std::to_string(request_id(*attach)) + R"(,"uuid":")" +
                                                kSessionText +
                                                R"(","shellPid":5,"fromOffset":10,"toOffset":13,"epoch":"e",)"
                                                R"("reset":false,"droppedBytes":0})");
    flow.fake.send(FrameTag::Scrollback, output_body("abc"));
  });
  protocol::Attach request;
  request.id = flow.client->next_request_id();
  request.uuid = kSessionText;
  request.sinceOffset = 10;
  auto attached = flow.client->attach_session(request);
  answer.join();
  ASSERT_TRUE(attached.ok()) << attached.error();
  ASSERT_TRUE(flow.wait_forwarded(3));
  auto stream = flow.channel->stream.items();
  ASSERT_EQ(stream.size(), 2u);
  EXPECT_EQ(stream[0], R"(json:{"attached":{"fromOffset":10,"toOffset":13,"droppedBytes":0,"reset":false,)"
                       R"("resumed":false}})");
  EXPECT_EQ(stream[1], "bytes:abc");
}

}  // namespace
}  // namespace quarn::test::output_flow
