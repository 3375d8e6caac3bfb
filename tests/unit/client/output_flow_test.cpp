// The page's credit for a session's output, and what the connection does
// with it: a page that falls behind pauses the session (Detach, keeping the
// write role), what was on the way is dropped, and once the page catches up
// the connection attaches again from the last byte it forwarded.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "client/daemon_client.h"
#include "client/output_credit.h"
#include "common/uuid.h"
#include "fake_daemon.h"
#include "json/json.h"
#include "protocol/error_reply.h"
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

TEST(OutputCredit, BytesCountBeforeTheyGoSoAReportOfThemIsNeverCutAndRefusedOnesAreTakenBack) {
  OutputCredit credit(1000, 200);
  int hooks = 0;
  credit.on_caught_up([&] { ++hooks; });
  EXPECT_TRUE(credit.add_sent(1500));
  // The page parsed and reported them before the sender ran on.
  credit.set_parsed(1500);
  EXPECT_EQ(credit.unparsed(), 0u);
  EXPECT_EQ(hooks, 1);
  // Bytes the page's queue refused: the credit is as before them.
  EXPECT_TRUE(credit.add_sent(1100));
  credit.take_back(1100);
  EXPECT_EQ(credit.unparsed(), 0u);
  EXPECT_TRUE(credit.caught_up());
  EXPECT_TRUE(credit.wait_for_room());
  credit.add_sent(300);
  credit.take_back(10'000);  // never below what the page has parsed
  EXPECT_EQ(credit.unparsed(), 0u);
  credit.set_parsed(1500);
  EXPECT_EQ(credit.unparsed(), 0u);
}

TEST(OutputCredit, AWaitingProducerGoesOnAtTheLowMarkOrWhenClosed) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "caught up");
    OutputCredit credit(100, 10);
    EXPECT_TRUE(credit.wait_for_room());  // nothing sent: no wait
    credit.add_sent(150);
    credit.set_parsed(100);  // 50 left: above the low mark, still behind
    EXPECT_FALSE(credit.caught_up());
    std::atomic<bool> released{false};
    std::atomic<int> answer{-1};
    std::atomic<bool> woke_before_release{false};
    std::thread producer([&] {
      answer = credit.wait_for_room() ? 1 : 0;
      woke_before_release = !released;
    });
    released = true;
    if (close) {
      credit.close();
    } else {
      credit.set_parsed(140);
      EXPECT_TRUE(credit.caught_up());
    }
    producer.join();
    EXPECT_EQ(answer, close ? 0 : 1);
    EXPECT_FALSE(woke_before_release);
    EXPECT_EQ(credit.closed(), close);
  }
}

const protocol::UuidBytes kSession = *parse_uuid("01900000-0000-7000-8000-00000000abcd");
const std::string kSessionText = "01900000-0000-7000-8000-00000000abcd";

protocol::Bytes output_body(std::string_view data) {
  protocol::Bytes body(kSession.begin(), kSession.end());
  body.insert(body.end(), data.begin(), data.end());
  return body;
}

std::string writer_changed(std::optional<std::uint64_t> writer) {
  return R"({"id":0,"uuid":")" + kSessionText + R"(","writer":)" + (writer ? std::to_string(*writer) : "null") + "}";
}

std::string attached_reply(std::uint64_t id, std::uint64_t from, std::uint64_t to, std::uint64_t dropped = 0) {
  return R"({"id":)" + std::to_string(id) + R"(,"uuid":")" + kSessionText + R"(","shellPid":5,"fromOffset":)" +
         std::to_string(from) + R"(,"toOffset":)" + std::to_string(to) +
         R"(,"epoch":"e","reset":false,"droppedBytes":)" + std::to_string(dropped) + "}";
}

// A connection with one credited session on a fake daemon that answers the
// Hello, and whatever `more` answers; the test plays the daemon's part for
// the rest.
struct Flow {
  static FakeDaemon::Responder answering(FakeDaemon::Responder more) {
    return [more](const Frame& f) -> std::vector<Frame> {
      if (f.tag == FrameTag::Hello) {
        return {json_frame(FrameTag::HelloOk,
                           R"({"id":1,"proto":1,"daemonPid":9,"sessionCount":1,"epoch":"e","sinkId":7})")};
      }
      return more ? more(f) : std::vector<Frame>{};
    };
  }
  FakeDaemon fake;
  client::DaemonClientPtr client;
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
  std::shared_ptr<OutputCredit> credit = std::make_shared<OutputCredit>(1000, 200);

  explicit Flow(bool writer, FakeDaemon::Responder more = nullptr, client::ClientOptions options = {})
      : fake(answering(std::move(more))), client(fake.connect(options)) {
    EXPECT_TRUE(client->client_hello(1).ok());
    client->add_output_channel(kSession, channel, credit, 80, 24);
    if (writer) fake.send_text(FrameTag::WriterChanged, writer_changed(7));
  }
  void output(std::size_t n, char c = 'x') { fake.send(FrameTag::PtyOutput, output_body(std::string(n, c))); }
  // Sends a frame the page hears of behind what was sent before, and waits
  // for it: by then the reader has routed everything before it.
  // (Of another session, so this one's writer stays as it was.)
  bool marker() {
    const std::size_t seen = fake.sink->events.items().size();
    fake.send_text(FrameTag::WriterChanged, R"({"id":0,"uuid":"01900000-0000-7000-8000-00000000ffff","writer":7})");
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

TEST(OutputFlow, ASessionThatEndedWhilePausedEndsItsTerminalAsALiveEndDoes) {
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
  // Its status went to nobody here: the page hears the daemon's "no code",
  // just before the end, as from an Exited.
  std::vector<std::string> ends;
  for (const auto& e : without_end_times(flow.fake.sink->events.items())) {
    if (e.name.starts_with("pty:exit")) ends.push_back(e.name + " " + e.payload);
  }
  EXPECT_EQ(ends, (std::vector<std::string>{"pty:exit-status {\"id\":\"" + kSessionText + "\",\"code\":-1}",
                                            "pty:exit \"" + kSessionText + "\""}));
  // The route is gone: nothing more reaches the channel.
  flow.output(5, 'z');
  ASSERT_TRUE(flow.marker());
  EXPECT_EQ(flow.forwarded(), 1001u);
}

TEST(OutputFlow, APauseWhileTheConnectionDropsEndsThereAndTheSessionFlowsAgainOnTheNextConnection) {
  Flow flow(true);
  flow.output(1001);
  ASSERT_TRUE(flow.wait_forwarded(1001));
  flow.fake.hang_up();
  // The page's report after the drop asks for a catch-up that has no
  // connection to go on, and returns.
  flow.credit->set_parsed(1001);

  // The page binds the session again on the next connection, with a new
  // channel and credit, from the offset it has shown; output flows there,
  // and nothing more reaches the old channel.
  auto again = flow.fake.connect();
  ASSERT_TRUE(again->client_hello(1).ok());
  auto channel = std::make_shared<RecordingChannel>();
  again->add_output_channel(kSession, channel, std::make_shared<OutputCredit>(1000, 200), 80, 24);
  // The old connection's frames were all recorded before this one's.
  std::size_t at = flow.fake.received.items().size();
  std::thread daemon([&] {
    auto attach = flow.frame_of(FrameTag::Attach, at);
    if (!attach) return;
    flow.fake.send_text(FrameTag::Attached, attached_reply(request_id(*attach), 1001, 1004));
    flow.fake.send(FrameTag::Scrollback, output_body("abc"));
    flow.output(600, 'n');
  });
  protocol::Attach request;
  request.id = again->next_request_id();
  request.uuid = kSessionText;
  request.sinceOffset = 1001;
  auto attached = again->attach_session(request);
  daemon.join();
  ASSERT_TRUE(attached.ok()) << attached.error();
  ASSERT_TRUE(channel->wait_text("abc" + std::string(600, 'n')));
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

TEST(OutputFlow, BytesThePagesQueueRefusesPauseTheSessionBeforeThemAndCatchUpOnceItHasRoom) {
  // Below the low mark, so no report of the page's will come: only the
  // queue's room brings the catch-up.
  Flow flow(true);
  flow.output(100);
  ASSERT_TRUE(flow.wait_forwarded(100));
  flow.channel->set_full(true);
  flow.output(50, 'r');
  std::size_t at = 1;
  ASSERT_TRUE(flow.frame_of(FrameTag::Detach, at));
  auto take = flow.fake.wait_frame(at + 1);
  ASSERT_TRUE(take);
  EXPECT_EQ(take->tag, FrameTag::TakeWrite);
  // What came after the refusal was on its way before the Detach.
  flow.output(50, 'y');
  ASSERT_TRUE(flow.marker());
  EXPECT_EQ(flow.channel->refused.items(), std::vector<std::size_t>{50});
  flow.channel->set_full(false);
  auto attach = flow.frame_of(FrameTag::Attach, at);
  ASSERT_TRUE(attach);
  EXPECT_EQ(protocol::decode_json<protocol::Attach>(attach->payload)->sinceOffset, 100);
  flow.fake.send_text(FrameTag::Attached, attached_reply(request_id(*attach), 100, 200));
  flow.fake.send(FrameTag::Scrollback, output_body(std::string(50, 'r') + std::string(50, 'y')));
  ASSERT_TRUE(flow.wait_forwarded(200));
  EXPECT_EQ(flow.channel->text(), std::string(100, 'x') + std::string(50, 'r') + std::string(50, 'y'));
}

TEST(OutputFlow, ASpawnThatFindsItsSessionRunningCountsOnFromWhereItsOutputStands) {
  for (bool reused : {true, false}) {
    SCOPED_TRACE(reused ? "running already" : "started");
    Flow flow(true, [reused](const Frame& f) -> std::vector<Frame> {
      const std::string id = std::to_string(request_id(f));
      if (f.tag == FrameTag::Spawn) {
        return {json_frame(FrameTag::Spawned, R"({"id":)" + id + R"(,"uuid":")" + kSessionText +
                                                  R"(","shellPid":5,"reused":)" + (reused ? "true" : "false") + "}")};
      }
      // The Attach asking for no replay; the catch-up's is the test's.
      if (f.tag == FrameTag::Attach && protocol::decode_json<protocol::Attach>(f.payload)->sinceOffset < 0) {
        return {json_frame(FrameTag::Attached, attached_reply(request_id(f), 5000, 5000))};
      }
      return {};
    });
    protocol::Spawn spawn;
    spawn.id = flow.client->next_request_id();
    spawn.uuid = kSessionText;
    spawn.cols = 80;
    spawn.rows = 24;
    auto spawned = flow.client->spawn_session(spawn);
    ASSERT_TRUE(spawned.ok()) << spawned.error();
    std::size_t at = 1;
    if (reused) {
      auto probe = flow.frame_of(FrameTag::Attach, at);
      ASSERT_TRUE(probe);
      EXPECT_EQ(protocol::decode_json<protocol::Attach>(probe->payload)->sinceOffset, -1);
      ++at;
    }
    flow.output(1001);
    ASSERT_TRUE(flow.wait_forwarded(1001));
    flow.credit->set_parsed(1001);
    auto attach = flow.frame_of(FrameTag::Attach, at);
    ASSERT_TRUE(attach);
    EXPECT_EQ(protocol::decode_json<protocol::Attach>(attach->payload)->sinceOffset, reused ? 6001 : 1001);
  }
}

TEST(OutputFlow, NoKeyReachesTheDaemonBetweenAPausesDetachAndItsTakeWriteNorBetweenACatchUpsTwoFrames) {
  // The session pauses and catches up again and again while keys are typed
  // as fast as they go.
  Flow flow(true, [](const Frame& f) -> std::vector<Frame> {
    if (f.tag != FrameTag::Attach) return {};
    const std::uint64_t since = static_cast<std::uint64_t>(protocol::decode_json<protocol::Attach>(f.payload)->sinceOffset);
    // The claim of the free role, then the answer.
    return {json_frame(FrameTag::WriterChanged, writer_changed(7)),
            json_frame(FrameTag::Attached, attached_reply(request_id(f), since, since))};
  });
  std::atomic<bool> typing{true};
  // A few keys on the way at any time, so the daemon keeps up.
  std::thread typist([&] {
    std::size_t typed = 0;
    while (typing) {
      if (typed > flow.fake.received.size() + 32) {
        std::this_thread::yield();
        continue;
      }
      if (!flow.client->send_frame({FrameTag::Input, output_body("k")}).ok()) return;
      ++typed;
    }
  });
  constexpr int kPauses = 40;
  std::size_t at = 1;
  for (int i = 0; i < kPauses; ++i) {
    flow.output(1001);
    ASSERT_TRUE(flow.frame_of(FrameTag::Detach, at));
    ++at;
    flow.credit->set_parsed(static_cast<std::uint64_t>(1001) * (i + 1));
    ASSERT_TRUE(flow.frame_of(FrameTag::Attach, at));
    ++at;
    // Live again once the answer is routed, which its notice precedes.
    ASSERT_TRUE(flow.channel->notices.wait_for([&](const auto& all) { return all.size() >= std::size_t(i) + 1; }));
  }
  typing = false;
  typist.join();
  auto frames = flow.fake.received.items();
  int paired = 0;
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    if (frames[i].tag == FrameTag::Detach) {
      EXPECT_EQ(frames[i + 1].tag, FrameTag::TakeWrite) << "frame " << i;
      ++paired;
    }
    if (frames[i].tag == FrameTag::ReleaseWrite) {
      EXPECT_EQ(frames[i + 1].tag, FrameTag::Attach) << "frame " << i;
    }
  }
  EXPECT_EQ(paired, kPauses);
}

TEST(OutputFlow, ACatchUpLearnsWhoWritesAndNeverTakesTheRoleFromAClientThatTookItDuringThePause) {
  struct Case {
    const char* what;
    bool claimed;  // the catch-up's Attach found the role free and claimed it
  };
  for (const Case& c : {Case{"nobody took it", true}, Case{"another client took it", false}}) {
    SCOPED_TRACE(c.what);
    Flow flow(true);
    flow.output(1001);
    std::size_t at = 1;
    ASSERT_TRUE(flow.frame_of(FrameTag::Detach, at));
    auto take = flow.fake.wait_frame(at + 1);
    ASSERT_TRUE(take);
    ASSERT_EQ(take->tag, FrameTag::TakeWrite);
    flow.credit->set_parsed(1001);
    // Detached, the connection hears nothing of the role: it lets it go
    // and attaches back to back, so the Attach's claim tells.
    auto release = flow.frame_of(FrameTag::ReleaseWrite, at);
    ASSERT_TRUE(release);
    auto attach = flow.fake.wait_frame(at + 1);
    ASSERT_TRUE(attach);
    ASSERT_EQ(attach->tag, FrameTag::Attach);
    at += 2;
    if (c.claimed) flow.fake.send_text(FrameTag::WriterChanged, writer_changed(7));
    flow.fake.send_text(FrameTag::Attached, attached_reply(request_id(*attach), 1001, 1001));
    flow.output(1001);
    ASSERT_TRUE(flow.frame_of(FrameTag::Detach, at));
    // The frame after the second Detach: ours if we write, else the next
    // frame of ours, sent to show nothing came between.
    ASSERT_TRUE(flow.client->send_frame({FrameTag::List, bytes_of(R"({"id":99,"op":"list"})")}).ok());
    auto next = flow.fake.wait_frame(at + 1);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->tag, c.claimed ? FrameTag::TakeWrite : FrameTag::List);
  }
}

TEST(OutputFlow, ACatchUpWithoutAnAnswerIsAskedForAgainAndThePageIsToldOnce) {
  // The daemon answers no catch-up until the third; then the first try's
  // answer comes late, just before the third's.
  std::vector<std::uint64_t> ids;
  client::ClientOptions options;
  options.request_timeout = 1s;
  Flow flow(false, [&ids](const Frame& f) -> std::vector<Frame> {
    if (f.tag != FrameTag::Attach) return {};
    ids.push_back(request_id(f));
    if (ids.size() < 3) return {};
    return {json_frame(FrameTag::Attached, attached_reply(ids[0], 1001, 1004)),
            Frame{FrameTag::Scrollback, output_body("old")},
            json_frame(FrameTag::Attached, attached_reply(ids[2], 1001, 1004)),
            Frame{FrameTag::Scrollback, output_body("new")}};
  }, options);
  flow.output(1001);
  ASSERT_TRUE(flow.wait_forwarded(1001));
  flow.credit->set_parsed(1001);
  ASSERT_TRUE(flow.wait_forwarded(1004));
  std::size_t at = 1;
  for (int i = 0; i < 3; ++i) {
    auto attach = flow.frame_of(FrameTag::Attach, at);
    ASSERT_TRUE(attach);
    EXPECT_EQ(protocol::decode_json<protocol::Attach>(attach->payload)->sinceOffset, 1001);
    ++at;
  }
  flow.output(3, 'l');
  ASSERT_TRUE(flow.wait_forwarded(1007));
  EXPECT_EQ(flow.channel->stream.items(),
            (std::vector<std::string>{"bytes:" + std::string(1001, 'x'), R"(json:{"waiting":{"ms":1000}})",
                                      R"(json:{"attached":{"fromOffset":1001,"toOffset":1004,"droppedBytes":0,)"
                                      R"("reset":false,"resumed":true}})",
                                      "bytes:new", "bytes:lll"}));
}

// A channel whose first send holds on until the test lets it go, as a
// reader copying into the page's queue holds its route meanwhile.
class HeldChannel final : public client::ByteChannel {
 public:
  bool send(std::span<const std::uint8_t>) override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    return true;
  }
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

TEST(OutputFlow, APagesReportNeverWaitsForAReaderInsideItsRoute) {
  FakeDaemon fake(Flow::answering(nullptr));
  auto client = fake.connect();
  ASSERT_TRUE(client->client_hello(1).ok());
  auto channel = std::make_shared<HeldChannel>();
  auto credit = std::make_shared<OutputCredit>(1000, 200);
  client->add_output_channel(kSession, channel, credit, 80, 24);
  fake.send(FrameTag::PtyOutput, output_body("x"));
  ASSERT_TRUE(channel->wait_entered());
  // The report comes on the window's main thread, which must never wait.
  auto report = std::async(std::launch::async, [&] { credit->set_parsed(0); });
  const bool returned = report.wait_for(10s) == std::future_status::ready;
  channel->release();
  report.wait();
  EXPECT_TRUE(returned);
}

// Input carries no id, so the daemon's word that the end of one found no
// room names the session; the page hears it beside the output, and an
// error of id 0 that says anything else is no such word.
TEST(OutputFlow, TheDaemonsRefusalOfInputReachesThatSessionsPageInOrder) {
  Flow flow(true);
  auto refusal = [](const std::string& uuid, std::uint64_t bytes) {
    return json::write(protocol::errors::input_refused(uuid, bytes));
  };
  flow.output(2, 'a');
  flow.fake.send_text(FrameTag::Error, refusal(kSessionText, 1048576));
  flow.fake.send_text(FrameTag::Error, refusal("01900000-0000-7000-8000-00000000ffff", 5));
  flow.fake.send_text(FrameTag::Error, R"({"id":0,"code":"protocol","msg":"unexpected tag"})");
  flow.output(1, 'b');
  ASSERT_TRUE(flow.wait_forwarded(3));
  EXPECT_EQ(flow.channel->stream.items(),
            (std::vector<std::string>{"bytes:aa", R"(json:{"inputRefused":{"bytes":1048576}})", "bytes:b"}));
}

// A connection the daemon could not keep up with hears, unasked, where its
// output goes on: on a live route the page is told of the gap as of a
// catch-up's, and the offsets count on from there. Paused, the word changes
// nothing: the catch-up's own answer will say where the output stands.
TEST(OutputFlow, TheDaemonsWordOfAGapReachesALivePageAndMovesTheOffset) {
  Flow flow(true);
  flow.output(2, 'a');
  flow.fake.send_text(FrameTag::Attached, attached_reply(0, 5000, 5000, 4000));
  flow.output(1, 'b');
  ASSERT_TRUE(flow.wait_forwarded(3));
  EXPECT_EQ(flow.channel->stream.items(),
            (std::vector<std::string>{"bytes:aa",
                                      R"(json:{"attached":{"fromOffset":5000,"toOffset":5000,"droppedBytes":4000,)"
                                      R"("reset":false,"resumed":true}})",
                                      "bytes:b"}));

  flow.output(1000);  // past the high mark: paused
  std::size_t at = 1;
  ASSERT_TRUE(flow.frame_of(FrameTag::Detach, at));
  flow.fake.send_text(FrameTag::Attached, attached_reply(0, 9000, 9000, 50));
  ASSERT_TRUE(flow.marker());
  EXPECT_EQ(flow.channel->stream.items().size(), 4u);
  flow.credit->set_parsed(1003);
  auto attach = flow.frame_of(FrameTag::Attach, at);
  ASSERT_TRUE(attach);
  auto record = protocol::decode_json<protocol::Attach>(attach->payload);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->sinceOffset, 5000 + 1 + 1000);
}

}  // namespace
}  // namespace quarn::test::output_flow
