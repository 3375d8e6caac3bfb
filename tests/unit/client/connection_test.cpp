// The connection itself: request ids, reply matching and time-outs, the
// routing of unsolicited frames, and the writer thread's end.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "client/daemon_client.h"
#include "common/uuid.h"
#include "json/json.h"
#include "fake_daemon.h"

namespace quarn::test {
namespace {

using client::DaemonClientPtr;
using protocol::Frame;
using protocol::FrameTag;

std::string hello_ok(std::string_view extra = R"(,"sinkId":7)") {
  return R"({"id":1,"proto":1,"daemonPid":99,"sessionCount":0,"epoch":"e-1")" + std::string(extra) + "}";
}

// Answers Hello only; everything else is the test's to answer.
std::vector<Frame> hello_only(const Frame& f) {
  if (f.tag == FrameTag::Hello) return {json_frame(FrameTag::HelloOk, hello_ok())};
  return {};
}

protocol::Bytes session_body(const protocol::UuidBytes& uuid, std::string_view data) {
  protocol::Bytes body(uuid.begin(), uuid.end());
  body.insert(body.end(), data.begin(), data.end());
  return body;
}

TEST(Connection, HandshakeIsRequestOneAndKeepsWhatTheDaemonSaid) {
  FakeDaemon fake([](const Frame& f) -> std::vector<Frame> {
    return {json_frame(FrameTag::HelloOk,
                       R"({"id":1,"proto":1,"daemonPid":321,"sessionCount":4,"epoch":"ep","sinkId":12,)"
                       R"("daemonVersion":"0.1.14","system":{"platform":"linux","arch":"x86_64","osName":null,)"
                       R"("osVersion":null,"osLong":null,"kernelVersion":"6.1","cpuBrand":null,"cpuVendor":null,)"
                       R"("cpuFrequencyMhz":null,"physicalCores":null,"logicalCores":8,"totalMemoryBytes":1024,)"
                       R"("uptimeSecs":5}})")};
  });
  DaemonClientPtr client = fake.connect();
  ASSERT_TRUE(client->client_hello(4242).ok());
  auto hello = fake.wait_frame(0);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->tag, FrameTag::Hello);
  EXPECT_EQ(text_of(hello->payload), R"({"id":1,"op":"hello","proto":1,"appPid":4242})");
  EXPECT_EQ(client->daemon_pid(), 321u);
  EXPECT_EQ(client->daemon_epoch(), "ep");
  EXPECT_EQ(client->own_sink_id(), 12u);
  EXPECT_EQ(client->daemon_version(), "0.1.14");
  ASSERT_TRUE(client->system_info());
  EXPECT_EQ(client->system_info()->kernelVersion, "6.1");
  EXPECT_EQ(client->system_info()->logicalCores, 8u);
  EXPECT_EQ(client->next_request_id(), 2u);
}

TEST(Connection, FailedHandshakesStoreNothing) {
  struct Case {
    const char* name;
    FrameTag tag;
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"other protocol", FrameTag::HelloOk, R"({"id":1,"proto":2,"daemonPid":5,"sessionCount":0,"epoch":"x","sinkId":3})",
       "daemon proto 2 != app proto 1"},
      {"error reply", FrameTag::Error, R"({"id":1,"code":"proto","msg":"unsupported protocol version"})",
       "proto: unsupported protocol version"},
      {"unreadable reply", FrameTag::HelloOk, R"({"id":1,"proto":1})", "missing field `daemonPid` at line 1 column 18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaemon fake([&](const Frame&) -> std::vector<Frame> { return {json_frame(c.tag, c.body)}; });
    DaemonClientPtr client = fake.connect();
    auto hello = client->client_hello(1);
    ASSERT_FALSE(hello.ok());
    EXPECT_EQ(hello.error(), c.error);
    EXPECT_FALSE(client->daemon_pid());
    EXPECT_FALSE(client->daemon_epoch());
    EXPECT_FALSE(client->own_sink_id());
    EXPECT_FALSE(client->daemon_version());
    EXPECT_FALSE(client->system_info());
  }
}

TEST(Connection, ConcurrentRequestsEachGetTheirOwnReply) {
  constexpr int kCount = 10;
  std::vector<Frame> held;
  // Answers only once all ten have arrived, last first.
  FakeDaemon fake([&](const Frame& f) -> std::vector<Frame> {
    held.push_back(f);
    if (held.size() < kCount) return {};
    std::vector<Frame> replies;
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      auto value = json::read<json::Value>(protocol::as_text(it->payload));
      std::string path = *value->find("path")->as_string();
      replies.push_back(json_frame(FrameTag::ListDirReply,
                                   R"({"id":)" + std::to_string(request_id(*it)) + R"(,"path":")" + path +
                                       R"(","parent":null,"entries":[]})"));
    }
    return replies;
  });
  DaemonClientPtr client = fake.connect();
  std::vector<std::thread> threads;
  std::vector<std::string> answered(kCount);
  for (int i = 0; i < kCount; ++i) {
    threads.emplace_back([&, i] {
      auto reply = client->list_dir("/folder/" + std::to_string(i));
      answered[i] = reply ? reply->path : reply.error();
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::uint64_t> ids;
  for (const auto& f : fake.received.items()) ids.insert(request_id(f));
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(*ids.begin(), 1u);
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(answered[i], "/folder/" + std::to_string(i));
}

TEST(Connection, FramesThatMatchNoWaitingRequestLeaveItToTimeOut) {
  struct Case {
    const char* name;
    std::function<Frame(std::uint64_t id)> reply;
  };
  const std::vector<Case> cases = {
      {"error reply with id 0",
       [](std::uint64_t) { return json_frame(FrameTag::Error, R"({"id":0,"code":"decode","msg":"bad List"})"); }},
      {"another id", [](std::uint64_t id) {
         return json_frame(FrameTag::ListReply, R"({"id":)" + std::to_string(id + 1) + R"(,"sessions":[]})");
       }},
      {"body without a readable id",
       [](std::uint64_t) { return json_frame(FrameTag::ListReply, R"({"id":"one","sessions":[]})"); }},
      {"pull reply of 4 bytes", [](std::uint64_t id) {
         protocol::Bytes body = protocol::encode_pull_file_reply(static_cast<std::uint32_t>(id), true, {});
         body.pop_back();
         return Frame{FrameTag::PullFileReply, body};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaemon fake([&](const Frame& f) -> std::vector<Frame> { return {c.reply(request_id(f))}; });
    DaemonClientPtr client = fake.connect({kShortRequestTimeout});
    auto listed = client->list_sessions();
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error(), "daemon request timed out");
  }
}

TEST(Connection, AReplyAfterItsTimeOutIsDropped) {
  FakeDaemon fake;
  DaemonClientPtr client = fake.connect({kShortRequestTimeout});
  auto first = client->list_sessions();
  ASSERT_EQ(first.error(), "daemon request timed out");
  fake.send_text(FrameTag::ListReply, R"({"id":1,"sessions":[{"uuid":"late","shellPid":null,"kind":"term",)"
                                      R"("cwd":null,"alive":true,"totalWritten":0,"spawnedAt":0}]})");
  std::thread answer([&] {
    ASSERT_TRUE(fake.wait_frame(1));
    fake.send_text(FrameTag::ListReply, R"({"id":2,"sessions":[]})");
  });
  auto second = client->list_sessions();
  answer.join();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(second->empty());
}

// Output goes to its session's channel. Each case's frame is followed by a
// marker chunk for session A, so "nothing arrived" is seen, not assumed.
TEST(Connection, OutputReachesOnlyItsRegisteredChannel) {
  const auto a = new_uuid_v7_bytes();
  const auto b = new_uuid_v7_bytes();
  struct Case {
    const char* name;
    FrameTag tag;
    protocol::Bytes payload;
    std::vector<std::string> expected_for_a;
  };
  protocol::Bytes fifteen(a.begin(), a.begin() + 15);
  const std::vector<Case> cases = {
      {"exactly the uuid", FrameTag::PtyOutput, session_body(a, ""), {""}},
      {"shorter than a uuid", FrameTag::PtyOutput, fifteen, {}},
      {"scrollback like output", FrameTag::Scrollback, session_body(a, "replayed"), {"replayed"}},
      {"live output", FrameTag::PtyOutput, session_body(a, "live\r\n"), {"live\r\n"}},
      {"another session", FrameTag::PtyOutput, session_body(b, "not yours"), {}},
  };
  FakeDaemon fake;
  DaemonClientPtr client = fake.connect();
  auto channel_a = std::make_shared<RecordingChannel>();
  auto channel_b = std::make_shared<RecordingChannel>();
  client->add_output_channel(a, channel_a);
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.send(c.tag, c.payload);
    fake.send(FrameTag::PtyOutput, session_body(a, "#"));
    ASSERT_TRUE(channel_a->chunks.wait_for([&](const auto& all) {
      return all.size() > seen && std::string(all.back().begin(), all.back().end()) == "#";
    }));
    auto all = channel_a->chunks.items();
    std::vector<std::string> got;
    for (std::size_t i = seen; i + 1 < all.size(); ++i) got.emplace_back(all[i].begin(), all[i].end());
    EXPECT_EQ(got, c.expected_for_a);
    seen = all.size();
  }
  // Output that found no channel is not replayed once one is registered.
  client->add_output_channel(b, channel_b);
  fake.send(FrameTag::PtyOutput, session_body(b, "fresh"));
  ASSERT_TRUE(channel_b->wait_text("fresh"));
  EXPECT_EQ(channel_b->text(), "fresh");
}

TEST(Connection, ExitedEmitsTheTextAsReceivedAndDropsTheChannel) {
  const auto a = new_uuid_v7_bytes();
  std::string upper_braced = "{" + uuid_text(a) + "}";
  for (auto& ch : upper_braced) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  FakeDaemon fake;
  DaemonClientPtr client = fake.connect();
  auto channel = std::make_shared<RecordingChannel>();
  client->add_output_channel(a, channel);

  fake.send_text(FrameTag::Exited, R"({"id":0,"op":"exited","uuid":"not a uuid","code":1})");
  fake.send_text(FrameTag::Exited, R"({"id":0,"op":"exited","uuid":7,"code":1})");  // unreadable: dropped
  fake.send_text(FrameTag::Exited, R"({"id":0,"op":"exited","uuid":")" + upper_braced + R"(","code":0})");
  ASSERT_TRUE(fake.sink->wait_count(4));
  fake.send(FrameTag::PtyOutput, session_body(a, "after exit"));
  // A later exit of the same session is the marker that the output was routed.
  fake.send_text(FrameTag::Exited, R"({"id":0,"op":"exited","uuid":"marker","code":127})");
  ASSERT_TRUE(fake.sink->wait_count(6));
  // Each exit's status comes just before it.
  std::vector<Event> expected = {{"pty:exit-status", R"({"id":"not a uuid","code":1})"},
                                 {"pty:exit", R"("not a uuid")"},
                                 {"pty:exit-status", R"({"id":")" + upper_braced + R"(","code":0})"},
                                 {"pty:exit", "\"" + upper_braced + "\""},
                                 {"pty:exit-status", R"({"id":"marker","code":127})"},
                                 {"pty:exit", R"("marker")"}};
  EXPECT_EQ(without_end_times(fake.sink->events.items()), expected);
  EXPECT_TRUE(channel->chunks.items().empty());
}

TEST(Connection, WriterChangedCarriesTheWriterAndThisConnectionsSinkId) {
  struct Case {
    const char* name;
    std::string hello_extra;
    std::string body;
    std::string payload;
  };
  const std::vector<Case> cases = {
      {"nobody writes", R"(,"sinkId":7)", R"({"id":0,"uuid":"u-1","writer":null})",
       R"({"uuid":"u-1","writer":null,"self":7})"},
      {"another writer", R"(,"sinkId":7)", R"({"id":0,"uuid":"u-2","writer":9})",
       R"({"uuid":"u-2","writer":9,"self":7})"},
      {"no sink id known", "", R"({"id":0,"uuid":"u-3","writer":7})", R"({"uuid":"u-3","writer":7,"self":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaemon fake([&](const Frame&) -> std::vector<Frame> {
      return {json_frame(FrameTag::HelloOk, hello_ok(c.hello_extra))};
    });
    DaemonClientPtr client = fake.connect();
    ASSERT_TRUE(client->client_hello(1).ok());
    fake.send_text(FrameTag::WriterChanged, R"({"id":0,"uuid":5})");  // unreadable: dropped
    fake.send_text(FrameTag::WriterChanged, c.body);
    ASSERT_TRUE(fake.sink->wait_count(1));
    EXPECT_EQ(fake.sink->events.items(), (std::vector<Event>{{"pty:writer", c.payload}}));
  }
}

TEST(Connection, AFrameThatCannotBeReadEndsTheReader) {
  struct Case {
    const char* name;
    protocol::Bytes raw;
  };
  const std::vector<Case> cases = {
      {"tag 142 is no kind", {0, 0, 0, 3, 142, '{', '}'}},
      {"length 0", {0, 0, 0, 0}},
      {"length above MAX_FRAME", {0x01, 0x00, 0x00, 0x01, 134}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // It answers nothing itself: the client may be gone by the time the
    // Hello arrives.
    FakeDaemon fake;
    // The whole wait: a request the ended reader can never answer must not
    // sit it out.
    DaemonClientPtr client = fake.connect();
    fake.send_raw(c.raw);
    // Answered at once, yet never read.
    fake.send_text(FrameTag::HelloOk, hello_ok());
    auto hello = client->client_hello(1);
    ASSERT_FALSE(hello.ok());
    EXPECT_EQ(hello.error(), "daemon connection closed");
    EXPECT_TRUE(client->connection_ended());
    auto later = client->list_sessions();
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error(), "daemon connection closed");
  }
}

// A daemon that goes (an idle exit, a crash, a kill) is noticed at once:
// what waited is answered, then the holders hear of it, and the page is
// told that each session ended with its daemon.
TEST(Connection, ADaemonThatHangsUpEndsEveryWaitAtOnceAndTellsTheHolders) {
  FakeDaemon fake(hello_only);
  DaemonClientPtr client = fake.connect();
  ASSERT_TRUE(client->client_hello(1).ok());
  const auto a = *parse_uuid("11111111-1111-4111-8111-111111111111");
  const auto b = *parse_uuid("22222222-2222-4222-8222-222222222222");
  client->add_output_channel(a, std::make_shared<RecordingChannel>());
  client->add_output_channel(b, std::make_shared<RecordingChannel>());

  std::string listed;
  std::thread waiting([&] {
    auto r = client->list_sessions();
    listed = r ? "answered" : r.error();
  });
  ASSERT_TRUE(fake.wait_frame(1));  // the List is on its way
  std::promise<std::string> heard;
  client->on_connection_end([&] {
    // By now the wait has its answer and a new request fails at once.
    auto r = client->kill_all();
    heard.set_value(r ? "answered" : r.error());
  });
  EXPECT_FALSE(client->connection_ended());
  fake.hang_up();
  waiting.join();
  EXPECT_EQ(listed, "daemon connection closed");
  auto at_end = heard.get_future();
  ASSERT_EQ(at_end.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(at_end.get(), "daemon connection closed");
  EXPECT_TRUE(client->connection_ended());
  EXPECT_FALSE(client->is_closed());  // the local connection has no closed flag

  // A late listener hears of it at once, on its own thread.
  bool late = false;
  client->on_connection_end([&] { late = true; });
  EXPECT_TRUE(late);

  EXPECT_TRUE(fake.sink->events.items().empty());
  client->end_sessions_with_daemon();
  EXPECT_EQ(fake.sink->events.items(),
            (std::vector<Event>{{"pty:lost", R"({"id":")" + uuid_text(a) + R"(","epoch":"e-1"})"},
                                {"pty:exit", "\"" + uuid_text(a) + "\""},
                                {"pty:lost", R"({"id":")" + uuid_text(b) + R"(","epoch":"e-1"})"},
                                {"pty:exit", "\"" + uuid_text(b) + "\""}}));
  // Their channels went with them.
  client->end_sessions_with_daemon();
  EXPECT_EQ(fake.sink->events.items().size(), 4u);
}

// A frame the wire cannot carry is refused before it is queued: the writer
// never meets it, and the requests after it are served as usual.
TEST(Connection, AnOversizedPayloadIsRefusedAndTheConnectionGoesOn) {
  FakeDaemon fake([](const Frame& f) -> std::vector<Frame> {
    if (f.tag != FrameTag::List) return {};
    return {json_frame(FrameTag::ListReply, R"({"id":)" + std::to_string(request_id(f)) + R"(,"sessions":[]})")};
  });
  // The usual patience: 16 MiB go ahead of the List.
  DaemonClientPtr client = fake.connect();
  auto oversized = client->send_frame({FrameTag::Input, protocol::Bytes(protocol::MAX_FRAME, 'x')});
  ASSERT_FALSE(oversized.ok());
  EXPECT_EQ(oversized.error(), "frame exceeds MAX_FRAME");
  EXPECT_TRUE(client->send_frame({FrameTag::Input, protocol::Bytes(protocol::MAX_PAYLOAD, 'y')}).ok());
  auto listed = client->list_sessions();
  ASSERT_TRUE(listed.ok()) << listed.error();
  auto input = fake.wait_frame(0);
  ASSERT_TRUE(input);
  EXPECT_EQ(input->tag, FrameTag::Input);
  EXPECT_EQ(input->payload.size(), protocol::MAX_PAYLOAD);
  auto list = fake.wait_frame(1);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->tag, FrameTag::List);
}

TEST(Connection, TheShutdownSignalRunsOnce) {
  FakeDaemon fake;
  DaemonClientPtr client = fake.connect();
  int first = 0, second = 0;
  client->set_shutdown_signal([&] { ++first; });
  client->set_shutdown_signal([&] { ++second; });
  EXPECT_EQ(first, 1);  // replacing completes the earlier one
  client->close_connection();
  client->close_connection();
  EXPECT_EQ(second, 1);

  int on_release = 0;
  client->set_shutdown_signal([&] { ++on_release; });
  EXPECT_FALSE(client->is_closed());
  auto flag = std::make_shared<std::atomic<bool>>(false);
  client->set_closed_flag(flag);
  EXPECT_FALSE(client->is_closed());
  flag->store(true);
  EXPECT_TRUE(client->is_closed());
  client.reset();
  EXPECT_EQ(on_release, 1);
}

// Shutdown answers with the daemon's first Ack and waits for nothing more;
// the page still hears of every session's end: from the daemon's Exited, or,
// for a session it did not report, when the stream ends.
TEST(Connection, ShutdownAnswersAtTheFirstAckAndThePageHearsEverySessionsEnd) {
  const auto reported = new_uuid_v7_bytes();
  const auto unreported = new_uuid_v7_bytes();
  const auto sentinel = new_uuid_v7_bytes();
  auto exited = [](const protocol::UuidBytes& uuid) {
    return R"({"id":0,"op":"exited","uuid":")" + uuid_text(uuid) + R"(","code":-1})";
  };
  struct Case {
    const char* name;
    std::string first_ack;  // "ID" stands for the request's id
    bool report;            // an Exited for `reported`, then the last Ack
    std::string result;
    std::vector<std::string> exits;  // in order
  };
  const std::vector<Case> cases = {
      {"exits, the last ack, the end", R"({"id":ID,"ok":true})", true, "ok",
       {uuid_text(reported), uuid_text(sentinel), uuid_text(unreported)}},
      {"the daemon ends after its first ack", R"({"id":ID,"ok":true})", false, "ok",
       {uuid_text(sentinel), uuid_text(reported), uuid_text(unreported)}},
      // Only what the daemon reports ends: the sentinel's Exited comes last.
      {"a refused shutdown ends nothing", R"({"id":ID,"ok":false})", false, "error: daemon nacked the request",
       {uuid_text(sentinel)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaemon fake;
    // A wait that only its time-out could end would outlast the test.
    DaemonClientPtr client = fake.connect({std::chrono::minutes(10)});
    client->add_output_channel(reported, std::make_shared<RecordingChannel>());
    client->add_output_channel(unreported, std::make_shared<RecordingChannel>());
    client->add_output_channel(sentinel, std::make_shared<RecordingChannel>());
    std::thread answer([&] {
      auto shutdown = fake.wait_frame(0);
      ASSERT_TRUE(shutdown);
      std::string ack = c.first_ack;
      ack.replace(ack.find("ID"), 2, std::to_string(request_id(*shutdown)));
      fake.send_text(FrameTag::Ack, ack);
    });
    // The daemon says nothing more until Shutdown has answered.
    Status done = client->shutdown_daemon();
    answer.join();
    EXPECT_EQ(done ? std::string("ok") : "error: " + done.error(), c.result);
    if (c.report) fake.send_text(FrameTag::Exited, exited(reported));
    fake.send_text(FrameTag::Exited, exited(sentinel));
    if (c.report) fake.send_text(FrameTag::Ack, R"({"id":0,"ok":true})");
    fake.hang_up();
    auto exits = [](const std::vector<Event>& events) {
      std::vector<std::string> names;
      for (const auto& e : events) {
        if (e.name == "pty:exit") names.push_back(json::read<std::string>(e.payload).value_or("?"));
      }
      return names;
    };
    EXPECT_TRUE(fake.sink->events.wait_for([&](const auto& all) { return exits(all).size() >= c.exits.size(); },
                                           std::chrono::seconds(10)));
    // The order among sessions the daemon did not report is the client's own.
    auto got = exits(fake.sink->events.items());
    auto expected = c.exits;
    auto first_unreported = static_cast<std::ptrdiff_t>(c.report ? 2 : 1);
    if (got.size() == expected.size() && c.exits.size() > 1) {
      std::sort(got.begin() + first_unreported, got.end());
      std::sort(expected.begin() + first_unreported, expected.end());
    }
    EXPECT_EQ(got, expected);
  }
}

// The real default wait; both requests run at once, so the test takes ten
// seconds, not twenty.
TEST(Connection, TheDefaultWaitIsTenSeconds) {
  FakeDaemon fake;
  DaemonClientPtr client = fake.connect();
  const auto start = std::chrono::steady_clock::now();
  Status shutdown;
  std::thread quiet([&] { shutdown = client->shutdown_daemon(); });
  auto listed = client->list_sessions();
  quiet.join();
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), "daemon request timed out");
  EXPECT_TRUE(shutdown.ok());  // a daemon that never answers a Shutdown has gone
  EXPECT_GE(waited, std::chrono::seconds(10));
}

}  // namespace
}  // namespace quarn::test
