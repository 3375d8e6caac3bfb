// What each request method puts on the wire and what it makes of the reply.

#include <gtest/gtest.h>

#include <thread>

#include "client/daemon_client.h"
#include "common/uuid.h"
#include "fake_daemon.h"

namespace quarn::test {
namespace {

using client::DaemonClient;
using client::DaemonClientPtr;
using protocol::Frame;
using protocol::FrameTag;

// The same sixteen bytes as kSessionText below. Calls pass the bytes and the expected bodies are
// built from the text, so change both together.
const protocol::UuidBytes kSession = {0x01, 0x8f, 0x2a, 0x10, 0xaa, 0xbb, 0x7c, 0xcd,
                                      0x80, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
constexpr const char* kSessionText = "018f2a10-aabb-7ccd-8000-112233445566";

// Replaces "ID" in a template with the request's id.
std::string with_id(std::string text, std::uint64_t id) {
  // Only the first "ID" is replaced, and the match is case-sensitive, so the JSON key "id" before
  // it is left alone. With id 2, {"id":ID} becomes {"id":2}; a text without the mark comes back
  // unchanged.
  auto at = text.find("ID");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(id));
  return text;
}

// T cannot be deduced from a lambda passed for the std::function parameter, so callers name it, as
// in outcome<std::string>(...). The show function runs only on success; a failure prints the error
// and never touches the value.
template <class T>
std::string outcome(const Result<T>& r, const std::function<std::string(const T&)>& show) {
  return r ? show(*r) : "error: " + r.error();
}
// Calls without a template argument land here, for requests that report success or failure but
// carry no value back.
std::string outcome(const Status& s) { return s ? "ok" : "error: " + s.error(); }

// One request from start to end: the call to make, the frame it must send, the frame the fake
// answers with, and the call's outcome as text.
struct Case {
  const char* name;
  std::function<std::string(DaemonClient&)> call;
  FrameTag tag;
  std::string body;  // "ID" stands for the request id
  FrameTag reply_tag;
  // Blanks after the JSON are accepted, as the resize row shows with a tab and line ends. Other
  // trailing text, as in the remove row, makes the reply unusable.
  std::string reply;  // "ID" stands for the request id
  // Besides being compared, this text is handed to timeout_for to set the client's request
  // timeout, so a row that expects a timeout must spell the error exactly.
  std::string result;
};

// Puts all four fields into one string, such as "f|/srv/f|file|12", so that one comparison covers
// the whole entry for both the directory listing and stat.
std::string entry_text(const protocol::FsEntryInfo& e) {
  return e.name + "|" + e.path + "|" + (e.isDir ? "dir" : "file") + "|" + std::to_string(e.size);
}

// The table is built on the first call and returned by reference. Its lambdas capture nothing,
// since kSession lives at namespace scope, so the rows can be called at any later time.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"list", [](DaemonClient& c) {
         // Reads v[0] without a check, so the reply in this row must hold at least one session.
         return outcome<std::vector<protocol::SessionInfo>>(c.list_sessions(), [](const auto& v) {
           return std::to_string(v.size()) + " " + v[0].uuid + (v[0].alive ? " alive" : " ended");
         });
       },
       FrameTag::List, R"({"id":ID,"op":"list"})", FrameTag::ListReply,
       R"({"id":ID,"sessions":[{"uuid":"s","shellPid":3,"kind":"term","cwd":null,"alive":true,"totalWritten":5,"spawnedAt":1}]})",
       "1 s alive"},
      {"kill all", [](DaemonClient& c) { return outcome(c.kill_all()); }, FrameTag::KillAll,
       R"({"id":ID,"op":"killAll"})", FrameTag::Ack, R"({"id":ID,"ok":true})", "ok"},
      {"shutdown", [](DaemonClient& c) { return outcome(c.shutdown_daemon()); }, FrameTag::Shutdown,
       R"({"id":ID,"op":"shutdown"})", FrameTag::Ack, R"({"id":ID,"ok":false})",
       "error: daemon nacked the request"},
      {"peers", [](DaemonClient& c) {
         // The nullable fields of the reply are all null here, and the record must still parse.
         return outcome<std::vector<protocol::PeerStatus>>(c.peers_status(), [](const auto& v) {
           return v[0].id + " " + v[0].connType;
         });
       },
       FrameTag::PeersStatus, R"({"id":ID,"op":"peersStatus"})", FrameTag::PeersStatusReply,
       R"({"id":ID,"peers":[{"id":"abc","idShort":"a","connType":"relay","rttMs":null,"ip":null,"port":null,"relayUrl":null}]})",
       "abc relay"},
      {"take write", [](DaemonClient& c) { return outcome(c.take_write(kSession)); }, FrameTag::TakeWrite,
       std::string(R"({"id":ID,"op":"takeWrite","uuid":")") + kSessionText + R"("})", FrameTag::Error,
       R"({"id":ID,"code":"nosession","msg":"unknown uuid"})", "error: nosession: unknown uuid"},
      {"release write", [](DaemonClient& c) { return outcome(c.release_write(kSession)); },
       FrameTag::ReleaseWrite, std::string(R"({"id":ID,"op":"releaseWrite","uuid":")") + kSessionText + R"("})",
       FrameTag::Ack, R"({"id":ID,"ok":true})", "ok"},
      {"resize", [](DaemonClient& c) { return outcome(c.resize_session(kSession, 132, 43)); }, FrameTag::Resize,
       std::string(R"({"id":ID,"op":"resize","uuid":")") + kSessionText + R"(","cols":132,"rows":43})",
       FrameTag::Ack, "{\"id\":ID,\"ok\":true} \t\r\n", "ok"},
      {"temp file", [](DaemonClient& c) {
         // The first argument is already base64 and goes into dataB64 unchanged; the client does
         // not encode it again.
         return outcome<std::string>(c.write_temp_file("aGk=", "png"), [](const auto& p) { return p; });
       },
       FrameTag::WriteTempFile, R"({"id":ID,"dataB64":"aGk=","ext":"png"})", FrameTag::WriteTempFileReply,
       R"({"id":ID,"path":"/tmp/quarn-1/quarn-paste-5-0.png"})", "/tmp/quarn-1/quarn-paste-5-0.png"},
      {"list dir", [](DaemonClient& c) {
         // A missing parent would print as "-". The row gives "/", so the result reads "/srv /
         // a|/srv/a|dir|0".
         return outcome<protocol::ListDirReply>(c.list_dir("/srv"), [](const auto& r) {
           return r.path + " " + r.parent.value_or("-") + " " + entry_text(r.entries.at(0));
         });
       },
       FrameTag::ListDir, R"({"id":ID,"path":"/srv"})", FrameTag::ListDirReply,
       R"({"id":ID,"path":"/srv","parent":"/","entries":[{"name":"a","path":"/srv/a","isDir":true,"size":0}]})",
       "/srv / a|/srv/a|dir|0"},
      {"list dir error", [](DaemonClient& c) {
         // The reply is an Error frame, so this lambda does not run. Its raw string needs the
         // delimiter j, because the message ends in a parenthesis followed by a quote, which would
         // close a plain R"( literal early.
         return outcome<protocol::ListDirReply>(c.list_dir("/none"), [](const auto& r) { return r.path; });
       },
       FrameTag::ListDir, R"({"id":ID,"path":"/none"})", FrameTag::Error,
       R"j({"id":ID,"code":"io","msg":"cannot list directory: No such file or directory (os error 2)"})j",
       "error: io: cannot list directory: No such file or directory (os error 2)"},
      {"stat", [](DaemonClient& c) {
         return outcome<protocol::FsEntryInfo>(c.stat_path("/srv/f"), entry_text);
       },
       FrameTag::StatPath, R"({"id":ID,"path":"/srv/f"})", FrameTag::StatPathReply,
       R"({"id":ID,"entry":{"name":"f","path":"/srv/f","isDir":false,"size":12}})", "f|/srv/f|file|12"},
      {"mkdir", [](DaemonClient& c) { return outcome(c.mkdir_path("/srv/new")); }, FrameTag::MkdirPath,
       R"({"id":ID,"path":"/srv/new"})", FrameTag::MkdirPathReply, R"({"id":ID})", "ok"},
      {"remove", [](DaemonClient& c) { return outcome(c.remove_path("/srv/old")); }, FrameTag::RemovePath,
       R"({"id":ID,"path":"/srv/old"})", FrameTag::RemovePathReply, R"({"id":ID} x)",
       "error: daemon request timed out"},  // its id cannot be read, so it matches nothing
      {"move", [](DaemonClient& c) { return outcome(c.move_path("/a", "/b")); }, FrameTag::MovePath,
       R"({"id":ID,"src":"/a","dst":"/b"})", FrameTag::MovePathReply, R"({"id":ID})", "ok"},
      {"copy", [](DaemonClient& c) { return outcome(c.copy_path("/a", "/a/b")); }, FrameTag::CopyPath,
       R"({"id":ID,"src":"/a","dst":"/a/b"})", FrameTag::Error,
       R"j({"id":ID,"code":"fs","msg":"cannot copy: Invalid argument (os error 22)"})j",
       "error: fs: cannot copy: Invalid argument (os error 22)"},
      {"current dir", [](DaemonClient& c) {
         return outcome<std::string>(c.request_current_dir(), [](const auto& p) { return p; });
       },
       FrameTag::CurrentDir, R"({"id":ID})", FrameTag::CurrentDirReply, R"({"id":ID,"path":"/home/u"})", "/home/u"},
      {"write file", [](DaemonClient& c) { return outcome(c.write_file("/srv/t.txt", "line\n")); },
       FrameTag::WriteFile, R"({"id":ID,"path":"/srv/t.txt","contents":"line\n"})", FrameTag::WriteFileReply,
       R"({"id":ID})", "ok"},
      {"preview", [](DaemonClient& c) {
         // The two flags add a word only when set, so with both false the result is just the
         // content and the size, "hi 2".
         return outcome<protocol::PreviewFileReply>(c.preview_file("/srv/t.txt", 1024), [](const auto& r) {
           return r.content + " " + std::to_string(r.size) + (r.tooLarge ? " large" : "") + (r.binary ? " bin" : "");
         });
       },
       FrameTag::PreviewFile, R"({"id":ID,"path":"/srv/t.txt","maxBytes":1024})", FrameTag::PreviewFileReply,
       R"({"id":ID,"content":"hi","size":2,"tooLarge":false,"binary":false})", "hi 2"},
      {"reply of the wrong record", [](DaemonClient& c) {
         // The Ack carries the right id, so it is delivered to this call, and the failure comes
         // from reading its fields. Column 18 is the length of {"id":2,"ok":true}; an id of two
         // digits would move it to 19.
         return outcome<std::string>(c.request_current_dir(), [](const auto& p) { return p; });
       },
       FrameTag::CurrentDir, R"({"id":ID})", FrameTag::Ack, R"({"id":ID,"ok":true})",
       "error: missing field `path` at line 1 column 18"},
  };
  return all;
}

// Each row gets its own fake daemon and client, so ids start afresh and frame 0 is that row's
// request.
TEST(Requests, EachMethodSendsItsRecordAndReadsItsReply) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    // The answer takes its id from the request received, because the client pairs replies with
    // waiting calls by id. The expected id is worked out separately below.
    FakeDaemon fake([&](const Frame& f) -> std::vector<Frame> {
      return {json_frame(c.reply_tag, with_id(c.reply, request_id(f)))};
    });
    // The timeout follows the expected result, since the remove row finishes only when its request
    // runs out of time.
    DaemonClientPtr client = fake.connect({timeout_for(c.result)});
    // Asking for an id also uses it up: on a fresh client this returns 1, and the call below sends
    // 2.
    std::uint32_t id = client->next_request_id() + 1;  // the call draws the next one
    EXPECT_EQ(c.call(*client), c.result);
    // The frame is checked after the call has returned, and the assertion guards the dereferences
    // that follow.
    auto sent = fake.wait_frame(0);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->tag, c.tag);
    // The payload is compared as text, which also pins the order of the fields and the absence of
    // spaces.
    EXPECT_EQ(text_of(sent->payload), with_id(c.body, id));
  }
}

// expect_ack is static and takes a finished frame, so these cases need neither a daemon nor a
// client.
TEST(Requests, ExpectAckJudgesTheReply) {
  struct AckCase {
    FrameTag tag;
    std::string body;
    std::string result;
  };
  // An Ack succeeds only with ok set to true, while an Error frame becomes "code: msg". For a
  // missing field the reported column equals the body's length: 20 for the Error without msg, 8
  // for {"id":3}.
  const std::vector<AckCase> table = {
      {FrameTag::Ack, R"({"id":3,"ok":true})", "ok"},
      {FrameTag::Ack, R"({"id":3,"ok":false})", "error: daemon nacked the request"},
      {FrameTag::Error, R"({"id":3,"code":"nosession","msg":"unknown uuid"})", "error: nosession: unknown uuid"},
      {FrameTag::Error, R"({"id":3,"code":"io"})", "error: missing field `msg` at line 1 column 20"},
      {FrameTag::Ack, R"({"id":3})", "error: missing field `ok` at line 1 column 8"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(outcome(DaemonClient::expect_ack({c.tag, bytes_of(c.body)})), c.result);
  }
}

// A pull asks in JSON and is answered in binary; a push sends binary and is answered in JSON.
// Errors come back as JSON in either case.
TEST(Requests, PullAndPushCarryBinaryBodies) {
  struct PullCase {
    const char* name;
    // Builds the whole frame from the id, because the id sits inside a binary body where the text
    // template of with_id cannot reach it.
    std::function<Frame(std::uint32_t id)> reply;
    std::string result;
  };
  const std::vector<PullCase> table = {
      {"header only",
       [](std::uint32_t id) { return Frame{FrameTag::PullFileReply, protocol::encode_pull_file_reply(id, true, {})}; },
       "eof 0 bytes"},
      {"data, any non-zero flag is the end",
       [](std::uint32_t id) {
         // Encodes a normal last chunk and then overwrites its end flag, byte 4, with 2. The
         // reader must treat that as the end just like 1, and still return the three data bytes.
         auto body = protocol::encode_pull_file_reply(id, true, bytes_of("abc"));
         body[4] = 2;
         return Frame{FrameTag::PullFileReply, body};
       },
       "eof 3 bytes"},
      {"more to come",
       [](std::uint32_t id) { return Frame{FrameTag::PullFileReply, protocol::encode_pull_file_reply(id, false, bytes_of("z"))}; },
       "more 1 bytes"},
      {"error", [](std::uint32_t id) {
         // The frame's tag decides how the body is read: this one is JSON, although a successful
         // pull reply is binary.
         return json_frame(FrameTag::Error, R"({"id":)" + std::to_string(id) +
                                                R"(,"code":"fs","msg":"cannot open file: gone"})");
       },
       "error: fs: cannot open file: gone"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    FakeDaemon fake([&](const Frame& f) -> std::vector<Frame> {
      // Ids in the binary records are 32 bits wide, hence the narrowing before the encoder is
      // called.
      return {c.reply(static_cast<std::uint32_t>(request_id(f)))};
    });
    DaemonClientPtr client = fake.connect({timeout_for(c.result)});
    auto pulled = client->pull_file("/srv/f", 65536, 4096);
    // Folds the end flag and the data size into one string, for example "eof 3 bytes", so that
    // success and failure compare alike.
    std::string got = pulled ? std::string(pulled->eof ? "eof " : "more ") + std::to_string(pulled->data.size()) +
                                   " bytes"
                             : "error: " + pulled.error();
    EXPECT_EQ(got, c.result);
    if (pulled) {
      // No id was drawn beforehand here, unlike in the table test above, so the pull is the
      // client's first request and gets 1.
      EXPECT_EQ(pulled->id, 1u);
    }
    auto sent = fake.wait_frame(0);
    ASSERT_TRUE(sent);
    EXPECT_EQ(text_of(sent->payload), R"({"id":1,"path":"/srv/f","offset":65536,"len":4096})");
  }

  // The push request is binary, so the fake must parse the record to learn the id it has to echo.
  // A body that does not parse gets no answer, and the push below would then fail.
  FakeDaemon fake([](const Frame& f) -> std::vector<Frame> {
    auto push = protocol::parse_push_file(f.payload);
    if (!push) return {};
    return {json_frame(FrameTag::PushFileReply, R"({"id":)" + std::to_string(push->id) + "}")};
  });
  DaemonClientPtr client = fake.connect({kPatientRequestTimeout});
  // Includes 0 and 255 so that treating the data as text anywhere on the way would show.
  const protocol::Bytes data = {0, 1, 2, 255};
  ASSERT_TRUE(client->push_file("/srv/f", 8, data).ok());
  auto sent = fake.wait_frame(0);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->tag, FrameTag::PushFile);
  // The expected body comes from the same encoder, so this checks the values the client passed: id
  // 1, offset 8, the path and the data.
  EXPECT_EQ(sent->payload, protocol::encode_push_file(1, 8, "/srv/f", data));
}

TEST(Requests, WriteFileMatchesItsWideIdToTheReply) {
  FakeDaemon fake([](const Frame& f) -> std::vector<Frame> {
    return {json_frame(FrameTag::WriteFileReply, R"({"id":)" + std::to_string(request_id(f)) + "}")};
  });
  DaemonClientPtr client = fake.connect({kPatientRequestTimeout});
  // Draws ids until 6 has been handed out, so the write below must use 7 and accept the reply that
  // echoes it.
  while (client->next_request_id() < 6) {
  }
  ASSERT_TRUE(client->write_file("/srv/x", "x").ok());
  auto sent = fake.wait_frame(0);
  ASSERT_TRUE(sent);
  EXPECT_EQ(text_of(sent->payload), R"({"id":7,"path":"/srv/x","contents":"x"})");
}

TEST(Requests, TheSessionListIsCachedFor750Milliseconds) {
  FakeDaemon fake([](const Frame& f) -> std::vector<Frame> {
    return {json_frame(FrameTag::ListReply, R"({"id":)" + std::to_string(request_id(f)) + R"(,"sessions":[]})")};
  });
  DaemonClientPtr client = fake.connect({kPatientRequestTimeout});
  // Counts every frame received, which equals the number of list requests because this test sends
  // nothing else.
  auto count_lists = [&] { return fake.received.items().size(); };
  ASSERT_TRUE(client->list_sessions_cached().ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // About 100 ms after the first call, well inside the 750 ms, so the answer comes from the cache
  // and no second frame goes out.
  ASSERT_TRUE(client->list_sessions_cached().ok());
  EXPECT_EQ(count_lists(), 1u);
  // Brings the age of the first answer to at least 900 ms, past the limit, so the third call must
  // ask the daemon again.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ASSERT_TRUE(client->list_sessions_cached().ok());
  EXPECT_EQ(count_lists(), 2u);
}

// Output frames carry the sixteen uuid bytes and then the raw data, with no length between them.
protocol::Bytes output_for(const protocol::UuidBytes& uuid, std::string_view data) {
  protocol::Bytes body(uuid.begin(), uuid.end());
  body.insert(body.end(), data.begin(), data.end());
  return body;
}

// Which channels survive a detach or kill, seen by output sent after it.
TEST(Requests, DetachAndKillDropChannelsOnceTheDaemonAnswered) {
  const auto a = new_uuid_v7_bytes();
  const auto b = new_uuid_v7_bytes();
  struct ChannelCase {
    const char* name;
    std::function<std::string(DaemonClient&)> call;
    // When false the fake stays silent, and the call ends in the timeout error.
    bool answer;
    std::string result;
    // Whether output sent after the call still reaches the channel registered for a; the next
    // field says the same for b.
    bool a_kept;
    bool b_kept;
    std::string body;  // "ID" for the id
  };
  // A text that is no uuid still goes to the daemon as written and does not stop the valid one
  // beside it from being dropped. What counts for dropping is that a reply came, even a refusal;
  // silence keeps the channels.
  const std::vector<ChannelCase> table = {
      {"detach with a text that is no uuid",
       [&](DaemonClient& c) { return outcome(c.detach_sessions({"not-a-uuid", uuid_text(a)})); }, true, "ok",
       false, true, R"({"id":ID,"op":"detach","uuids":["not-a-uuid",")" + uuid_text(a) + R"("]})"},
      {"detach unanswered keeps every channel",
       [&](DaemonClient& c) { return outcome(c.detach_sessions({uuid_text(a)})); }, false,
       "error: daemon request timed out", true, true, R"({"id":ID,"op":"detach","uuids":[")" + uuid_text(a) + R"("]})"},
      {"kill refused still drops the channel", [&](DaemonClient& c) { return outcome(c.kill_session(b)); }, true,
       "error: nosession: unknown uuid", true, false, R"({"id":ID,"op":"kill","uuid":")" + uuid_text(b) + R"("})"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    FakeDaemon fake([&](const Frame& f) -> std::vector<Frame> {
      if (!c.answer) return {};
      // One handler serves all rows: a kill is refused, and any other request is acknowledged.
      if (f.tag == FrameTag::Kill) {
        return {json_frame(FrameTag::Error, with_id(R"({"id":ID,"code":"nosession","msg":"unknown uuid"})", request_id(f)))};
      }
      return {json_frame(FrameTag::Ack, with_id(R"({"id":ID,"ok":true})", request_id(f)))};
    });
    DaemonClientPtr client = fake.connect({timeout_for(c.result)});
    auto channel_a = std::make_shared<RecordingChannel>();
    auto channel_b = std::make_shared<RecordingChannel>();
    // Both channels must be registered before the call, since the call is what may remove them.
    client->add_output_channel(a, channel_a);
    client->add_output_channel(b, channel_b);
    EXPECT_EQ(c.call(*client), c.result);
    auto sent = fake.wait_frame(0);
    ASSERT_TRUE(sent);
    EXPECT_EQ(text_of(sent->payload), with_id(c.body, 1));

    // A third session's output marks the end of what was sent before it.
    const auto marker = new_uuid_v7_bytes();
    auto channel_m = std::make_shared<RecordingChannel>();
    client->add_output_channel(marker, channel_m);
    fake.send(FrameTag::PtyOutput, output_for(a, "A"));
    fake.send(FrameTag::PtyOutput, output_for(b, "B"));
    fake.send(FrameTag::PtyOutput, output_for(marker, "M"));
    ASSERT_TRUE(channel_m->wait_text("M"));
    // An empty text now means the output was dropped and is not merely late, because the marker,
    // sent last, has already arrived.
    EXPECT_EQ(channel_a->text(), c.a_kept ? "A" : "");
    EXPECT_EQ(channel_b->text(), c.b_kept ? "B" : "");
  }
}

TEST(Requests, ShutdownCountsAStoppedWriterAsSuccess) {
  FakeDaemon fake;
  DaemonClientPtr client = fake.connect_with_failing_writes({kShortRequestTimeout});
  // The writer stops at its first write.
  Status probe;
  // A default Status is ok, so the loop sends at least one frame, which is what makes the writer
  // fail. It then retries every 10 ms, for about two seconds at most, until the failure is visible
  // to senders.
  for (int i = 0; i < 200 && probe.ok(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    probe = client->send_frame({FrameTag::Input, {}});
  }
  ASSERT_EQ(probe.error(), "daemon writer stopped");
  // The same stopped writer gives two outcomes: shutdown reports success, while any other request,
  // here kill_all, passes the error on.
  EXPECT_TRUE(client->shutdown_daemon().ok());
  EXPECT_EQ(outcome(client->kill_all()), "error: daemon writer stopped");
}

}  // namespace
}  // namespace quarn::test
