// The opening exchange and what the daemon does with frames and bodies it
// cannot use: it answers or closes that one connection, and keeps serving.

#include <gtest/gtest.h>

#include "protocol/error_reply.h"
#include "session_steps.h"

namespace quarn::test {
namespace {

using protocol::ErrorReply;

// Builds a frame by hand: the length as four bytes, highest first, then the tag, then the payload.
// frame_bytes(3, 0x0f, "{}") gives 00 00 00 03 0f 7b 7d, so an honest length counts the tag as
// well as the payload. The length is written as given and never compared with the payload, which
// lets a case declare more bytes than it sends.
std::string frame_bytes(std::uint32_t length, std::uint8_t tag, std::string_view payload = {}) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
  out.push_back(static_cast<char>(tag));
  out.append(payload);
  return out;
}

// gtest builds a new fixture for each test, so each one has its own daemon, with connection
// numbers starting at 1 and no sessions. The ASSERT in SetUp keeps a test's body from running when
// the daemon did not start.
class Handshake : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon.start()) << daemon.stderr_text(); }
  Daemon daemon;
};

// The expected sink numbers hold only because these are the first connections to this test's
// daemon; one more greeted before them would shift the values.
TEST_F(Handshake, HelloOkDescribesTheDaemonAndNumbersConnections) {
  Client first(daemon.socket_path());
  auto ok = greet(first);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->id, 1u);
  EXPECT_EQ(ok->proto, 1u);
  EXPECT_EQ(ok->daemonPid, static_cast<std::uint32_t>(daemon.pid()));
  EXPECT_EQ(ok->sessionCount, 0u);
  ASSERT_TRUE(ok->epoch);
  // Only the length of the epoch is fixed here. Its value is compared further down with what the
  // second connection is told, since both talk to the same daemon run.
  EXPECT_EQ(ok->epoch->size(), 36u);
  EXPECT_EQ(ok->daemonVersion, std::optional<std::string>("0.1.14"));
  ASSERT_TRUE(ok->system);
  EXPECT_EQ(ok->system->platform, "linux");
  EXPECT_EQ(ok->sinkId, std::optional<std::uint64_t>(1));
  Client second(daemon.socket_path());
  auto ok2 = greet(second);
  ASSERT_TRUE(ok2);
  EXPECT_EQ(ok2->sinkId, std::optional<std::uint64_t>(2));
  EXPECT_EQ(ok2->epoch, ok->epoch);
  // A client that comes back is a new sink.
  first.close();
  // Number 1 is not handed out again although its connection is closed: the count goes 1, 2, 3.
  Client again(daemon.socket_path());
  auto ok3 = greet(again);
  ASSERT_TRUE(ok3);
  EXPECT_EQ(ok3->sinkId, std::optional<std::uint64_t>(3));
}

TEST_F(Handshake, AFailedHandshakeAnswersThenCloses) {
  // The reply carries the request's id only when the Hello could be decoded. Proto 2 is readable
  // but refused, so its id 5 comes back; proto "1" as a string or a missing appPid makes the body
  // unreadable, and the answer has id 0 although the text says 3.
  struct Case {
    const char* what;
    protocol::FrameTag tag;
    std::string body;
    ErrorReply reply;
  } cases[] = {
      {"not a Hello", FrameTag::List, R"({"id":3,"op":"list"})", {0, "protocol", "expected Hello"}},
      {"unreadable Hello", FrameTag::Hello, R"({"id":3,"op":"hello","proto":"1","appPid":1})",
       {0, "protocol", "bad Hello"}},
      {"Hello without appPid", FrameTag::Hello, R"({"id":3,"op":"hello","proto":1})", {0, "protocol", "bad Hello"}},
      {"other protocol", FrameTag::Hello, R"({"id":5,"op":"hello","proto":2,"appPid":1})",
       {5, "proto", "proto mismatch"}},
  };
  // Each case needs its own connection, because the daemon closes it after the answer. The error
  // is read before the close is checked, so a connection dropped without a word fails the case.
  for (const auto& c : cases) {
    Client client(daemon.socket_path());
    ASSERT_TRUE(client.send(c.tag, c.body)) << c.what;
    auto reply = client.expect_json<ErrorReply>(FrameTag::Error);
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->id, c.reply.id) << c.what;
    EXPECT_EQ(reply->code, c.reply.code) << c.what;
    EXPECT_EQ(reply->msg, c.reply.msg) << c.what;
    EXPECT_TRUE(client.closed_by_peer()) << c.what;
  }
  Client after(daemon.socket_path());
  EXPECT_TRUE(greet(after));
}

TEST_F(Handshake, UnreadableFramesEndOnlyTheirConnection) {
  Client bystander(daemon.socket_path());
  ASSERT_TRUE(greet(bystander));
  // The length covers the tag, so 0 leaves no room even for that. 0x1000001 is one more than 16
  // MiB. The two bad tags come with correct lengths (3 for a tag and "{}", 1 for a tag alone), so
  // nothing but the tag is wrong with them.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"zero length", frame_bytes(0, 0)},
      {"length above the limit", frame_bytes(0x1000001, 2)},
      {"tag that is no kind", frame_bytes(3, 0x0f, "{}")},
      {"reply tag 142 gap", frame_bytes(1, 0x8e)},
      {"stream ends inside a frame", frame_bytes(100, 2, "{\"id\":")},
  };
  for (const auto& c : cases) {
    // Every case runs on a fresh connection both before and after Hello, as a bad frame has to end
    // the connection in either state.
    for (bool after_hello : {false, true}) {
      Client client(daemon.socket_path());
      if (after_hello) {
        ASSERT_TRUE(greet(client)) << c.what;
      }
      ASSERT_TRUE(client.send_raw(c.bytes)) << c.what;
      // The frame declares 100 bytes but only 7 follow, the tag and six of payload. Ending the
      // sending side tells the daemon that the other 93 will not come; the receiving side stays
      // open so the close can still be seen.
      if (std::string(c.what) == "stream ends inside a frame") ::shutdown(client.fd(), SHUT_WR);
      EXPECT_TRUE(client.closed_by_peer()) << c.what << (after_hello ? " after Hello" : " before Hello");
    }
  }
  // Neither the daemon nor the other connection noticed anything.
  ASSERT_TRUE(bystander.send(FrameTag::Resize, R"({"id":9,"op":"resize","uuid":"x","cols":1,"rows":1})"));
  // A Resize for a uuid that names no session is still acknowledged, so the Ack with id 9 needs no
  // session and shows only that this connection is served.
  auto ack = bystander.expect_json<protocol::Ack>(FrameTag::Ack);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->id, 9u);
}

TEST_F(Handshake, MalformedRequestsGetTheirRepliesAndTheConnectionStays) {
  Client c(daemon.socket_path());
  ASSERT_TRUE(greet(c));
  // Well formed, but no session has it: it passes the uuid check and reaches the lookup, giving
  // "unknown uuid" where "x" gives "bad uuid".
  const std::string unknown = "0190a6c2-9999-7000-8000-000000000099";
  struct Case {
    protocol::FrameTag tag;
    std::string body;
    FrameTag reply_tag;
    // The id the reply must carry: 0 when the body could not be read or had no id, otherwise the
    // request's own. A second Hello gets 0 despite its id 1, because its tag is refused.
    std::uint32_t id;
    const char* code;  // for error replies
    const char* msg;
  } cases[] = {
      {FrameTag::Spawn, "x", FrameTag::Error, 0, "protocol", "bad Spawn"},
      {FrameTag::Spawn, R"({"id":4,"op":"spawn","uuid":"u","cwd":null,"cols":80,"rows":24})", FrameTag::Error, 0,
       "protocol", "bad Spawn"},
      {FrameTag::Spawn, R"({"id":4,"op":"spawn","uuid":"not-a-uuid","kind":"term","cwd":null,"cols":80,"rows":24})",
       FrameTag::Error, 4, "protocol", "bad uuid"},
      {FrameTag::Attach, R"({"id":5,"op":"attach","uuid":"x","cols":80,"rows":24})", FrameTag::Error, 0, "protocol",
       "bad Attach"},
      {FrameTag::Attach, R"({"id":5,"op":"attach","uuid":"x","sinceOffset":0,"cols":80,"rows":24})",
       FrameTag::Error, 5, "protocol", "bad uuid"},
      {FrameTag::Attach, R"({"id":6,"op":"attach","uuid":")" + unknown + R"(","sinceOffset":0,"cols":80,"rows":24})",
       FrameTag::Error, 6, "nosession", "unknown uuid"},
      {FrameTag::Resize, R"({"id":7,"op":"resize","uuid":"x","cols":70000,"rows":24})", FrameTag::Error, 0,
       "protocol", "bad Resize"},
      {FrameTag::Resize, R"({"id":7,"op":"resize","uuid":"x","cols":80,"rows":24})", FrameTag::Ack, 7, "", ""},
      {FrameTag::Kill, R"({"uuid":"x"})", FrameTag::Error, 0, "protocol", "bad Kill"},
      {FrameTag::Kill, R"({"id":8,"op":"kill","uuid":")" + unknown + R"("})", FrameTag::Ack, 8, "", ""},
      {FrameTag::TakeWrite, "[]", FrameTag::Error, 0, "protocol", "bad TakeWrite"},
      {FrameTag::TakeWrite, R"({"uuid":")" + unknown + R"("})", FrameTag::Error, 0, "nosession", "unknown uuid"},
      {FrameTag::TakeWrite, R"({"id":9,"uuid":"bad"})", FrameTag::Error, 9, "protocol", "bad uuid"},
      {FrameTag::ReleaseWrite, "{", FrameTag::Error, 0, "protocol", "bad ReleaseWrite"},
      {FrameTag::ReleaseWrite, R"({"id":10,"op":"releaseWrite","uuid":")" + unknown + R"("})", FrameTag::Ack, 10, "",
       ""},
      {FrameTag::Detach, "not json", FrameTag::Ack, 0, "", ""},
      {FrameTag::Detach, R"({"id":11,"op":"detach","uuids":["x",")" + unknown + R"("]})", FrameTag::Ack, 11, "", ""},
      {FrameTag::KillAll, "???", FrameTag::Ack, 0, "", ""},
      {FrameTag::Stats, R"({"id":12,"op":"stats"})", FrameTag::Error, 12, "unimplemented", "reserved for v2"},
      {FrameTag::Foreground, "x", FrameTag::Error, 0, "unimplemented", "reserved for v2"},
      {FrameTag::BeginPair, R"({"id":13,"op":"beginPair"})", FrameTag::Error, 13, "unsupported",
       "pairing is not supported on the local Windows daemon"},
      {FrameTag::Hello, R"({"id":1,"op":"hello","proto":1,"appPid":1})", FrameTag::Error, 0, "protocol",
       "unexpected tag"},
      {FrameTag::PairHello, "{}", FrameTag::Error, 0, "protocol", "unexpected tag"},
      {FrameTag::HelloOk, "{}", FrameTag::Error, 0, "protocol", "unexpected tag"},
  };
  for (const auto& k : cases) {
    std::string what = std::string(to_string(k.tag)) + " " + k.body;
    // An Input that is ignored comes first each time: had it been answered,
    // that answer would stand where the case's reply is expected.
    ASSERT_TRUE(c.send(FrameTag::Input, std::string(15, 'u')));
    ASSERT_TRUE(c.send(k.tag, k.body)) << what;
    // All cases share one connection, so replies must stay in step with requests. This takes
    // whichever frame comes next, and a surplus answer to an earlier case would fail here.
    auto f = c.next();
    ASSERT_TRUE(f) << what;
    ASSERT_EQ(f->tag, k.reply_tag) << what;
    if (k.reply_tag == FrameTag::Ack) {
      auto ack = protocol::decode_json<protocol::Ack>(f->payload);
      ASSERT_TRUE(ack.ok()) << what;
      EXPECT_EQ(ack->id, k.id) << what;
      EXPECT_TRUE(ack->ok) << what;
    } else {
      auto err = protocol::decode_json<ErrorReply>(f->payload);
      ASSERT_TRUE(err.ok()) << what;
      EXPECT_EQ(err->id, k.id) << what;
      EXPECT_EQ(err->code, k.code) << what;
      EXPECT_EQ(err->msg, k.msg) << what;
    }
  }
}

}  // namespace
}  // namespace quarn::test
