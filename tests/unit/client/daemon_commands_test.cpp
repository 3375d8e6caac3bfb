// The daemon commands' answers and texts against fake daemons, and the
// start-up version check when live sessions forbid a restart.

#include <gtest/gtest.h>

#include "client/daemon_commands.h"
#include "client/version_sync.h"
#include "node_fakes.h"
#include "platform/process_id.h"
#include "platform/process_table.h"

namespace quarn::test {
namespace {

using protocol::Frame;
using protocol::FrameTag;

const std::string kUuidA = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
const std::string kUuidB = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c";
const std::string kUuidC = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5d";

// Builds a JSON array with the live sessions first. Together the two counts must not pass three,
// the number of ids at hand: sessions(2, 1) gives A and B alive and C dead, and sessions(0, 0)
// gives "[]".
std::string sessions(int alive, int dead) {
  const std::string uuids[] = {kUuidA, kUuidB, kUuidC};
  std::string out = "[";
  for (int i = 0; i < alive + dead; ++i) out += (i ? "," : "") + session_json(uuids[i], i < alive);
  return out + "]";
}

// A daemon that answers Hello (with `pid`) and PeersStatus, and List with
// `list` (none: never).
FakeDaemon::Responder daemon(std::optional<std::string> version, std::optional<std::string> list,
                             std::uint32_t pid = 99, std::string peer = "p") {
  // Everything is captured by copy, because the fake calls this later on its reader thread. An
  // empty result sends nothing back, so a List without `list` leaves the client waiting until its
  // own time-out.
  return [=](const Frame& f) -> std::vector<Frame> {
    const std::string id = std::to_string(request_id(f));
    switch (f.tag) {
      case FrameTag::Hello: return {json_frame(FrameTag::HelloOk, hello_ok_json(version, pid))};
      case FrameTag::List:
        if (!list) return {};
        return {json_frame(FrameTag::ListReply, R"({"id":)" + id + R"(,"sessions":)" + *list + "}")};
      case FrameTag::PeersStatus:
        return {json_frame(FrameTag::PeersStatusReply,
                           R"({"id":)" + id + R"(,"peers":[{"id":")" + peer + R"(","idShort":"p","connType":"relay",)"
                           R"("rttMs":null,"ip":null,"port":null,"relayUrl":null}]})")};
      default: return {};
    }
  };
}

class DaemonCommands : public ::testing::Test {
 protected:
  // Connects a fake daemon and registers its client under `node`.
  client::DaemonClientPtr attach(const std::string& node, FakeDaemon::Responder responder,
                                 client::ClientOptions options = {}) {
    // Each fake sits behind a unique_ptr because its reader thread holds its address, which must
    // stay put while the vector grows. Fakes of replaced clients stay here until the test ends.
    daemons.push_back(std::make_unique<FakeDaemon>(std::move(responder)));
    auto client = daemons.back()->connect(options);
    // The hello is completed before the client is registered, so the commands under test start
    // from a finished handshake.
    EXPECT_TRUE(client->client_hello(1).ok());
    rig.state->set_client(node, client);
    return client;
  }
  NodeRig rig;
  std::vector<std::unique_ptr<FakeDaemon>> daemons;
};

TEST_F(DaemonCommands, WithoutALocalDaemonTheAnswersSaySoAndNeverFail) {
  EXPECT_EQ(json::write(client::daemon_status(*rig.state)),
            R"({"running":false,"sessionCount":0,"pid":null,"startedAt":null})");
  // With no daemon there is nothing to disagree with, so matches is true beside a null
  // daemonVersion. A running daemon that reports no version gives false in the next test.
  EXPECT_EQ(json::write(client::daemon_version_info(*rig.state)),
            R"({"appVersion":"0.1.31","daemonVersion":null,"requiredDaemonVersion":"0.1.14",)"
            R"("liveSessions":0,"matches":true,"running":false})");
  auto listed = client::daemon_sessions(*rig.state);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), "quarnd is not running");
  // "n1" has no client, so it falls back to the local daemon, which is absent too; both inputs end
  // in the same error.
  for (std::optional<std::string_view> node : {std::optional<std::string_view>{}, {"n1"}}) {
    auto peers = client::daemon_peers(*rig.state, node);
    ASSERT_FALSE(peers.ok());
    EXPECT_EQ(peers.error(), "quarnd is not running");
  }
}

// The whole text must be equal: "0.1.14 " with its trailing space does not match "0.1.14".
// liveSessions leaves out dead entries, so sessions(2, 1) gives 2, and a listing that times out
// counts as 0 while running stays true.
TEST_F(DaemonCommands, VersionInfoComparesTheDaemonsTextExactly) {
  struct Case {
    const char* name;
    std::optional<std::string> version;
    std::optional<std::string> list;
    std::string answer;
  };
  const std::string head = R"({"appVersion":"0.1.31","daemonVersion":)";
  const std::vector<Case> cases = {
      {"another version", "0.1.13", sessions(2, 1),
       head + R"("0.1.13","requiredDaemonVersion":"0.1.14","liveSessions":2,"matches":false,"running":true})"},
      {"a longer text", "0.1.14 ", sessions(0, 1),
       head + R"("0.1.14 ","requiredDaemonVersion":"0.1.14","liveSessions":0,"matches":false,"running":true})"},
      {"no version", std::nullopt, sessions(1, 0),
       head + R"(null,"requiredDaemonVersion":"0.1.14","liveSessions":1,"matches":false,"running":true})"},
      {"the required one", "0.1.14", sessions(3, 0),
       head + R"("0.1.14","requiredDaemonVersion":"0.1.14","liveSessions":3,"matches":true,"running":true})"},
      {"a listing that times out", "0.1.13", std::nullopt,
       head + R"("0.1.13","requiredDaemonVersion":"0.1.14","liveSessions":0,"matches":false,"running":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the listing that never comes waits this out; a shorter time
    // also cut the hello short on a busy machine.
    attach("local", daemon(c.version, c.list), client::ClientOptions{std::chrono::seconds(2)});
    EXPECT_EQ(json::write(client::daemon_version_info(*rig.state)), c.answer);
  }
}

TEST_F(DaemonCommands, StatusCountsLiveSessionsAndReadsTheProcessStart) {
  const std::uint32_t self = platform::current_pid();
  // The fake reports the test's own process id, whose start time can be looked up independently in
  // the process table.
  attach("local", daemon("0.1.14", sessions(2, 1), self));
  platform::ProcessTable table;
  table.refresh();
  // The table holds seconds and the answer milliseconds, so 1700000000 becomes 1700000000000.
  const std::uint64_t started = table.processes().at(self).start_time_secs * 1000;
  EXPECT_EQ(json::write(client::daemon_status(*rig.state)),
            R"({"running":true,"sessionCount":2,"pid":)" + std::to_string(self) + R"(,"startedAt":)" +
                std::to_string(started) + "}");

  // A process id nobody holds has no start time.
  attach("local", daemon("0.1.14", sessions(0, 0), 0x7ffffff0));
  // 2147483632 is 0x7ffffff0 in decimal. The pid is still reported and running stays true, since
  // the hello and the listing were both answered.
  EXPECT_EQ(json::write(client::daemon_status(*rig.state)),
            R"({"running":true,"sessionCount":0,"pid":2147483632,"startedAt":null})");

  // A listing that times out reads as not running.
  attach("local", daemon("0.1.14", std::nullopt), client::ClientOptions{std::chrono::milliseconds(200)});
  // The pid given in the hello is dropped as well, which makes the answer identical to the one
  // without any daemon.
  EXPECT_EQ(json::write(client::daemon_status(*rig.state)),
            R"({"running":false,"sessionCount":0,"pid":null,"startedAt":null})");
}

TEST_F(DaemonCommands, SessionsAreTheLocalDaemonsListUnfiltered) {
  attach("n1", daemon("0.1.14", sessions(1, 0)));
  EXPECT_FALSE(client::daemon_sessions(*rig.state).ok());  // remote nodes are never asked
  attach("local", daemon("0.1.14", sessions(1, 2)));
  auto listed = client::daemon_sessions(*rig.state);
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].uuid, kUuidA);
  EXPECT_TRUE((*listed)[0].alive);
  EXPECT_FALSE((*listed)[2].alive);

  // This fake accepts the hello and refuses every other request. The Error frame repeats the
  // request's id so that the client can match it to the waiting call.
  attach("local", [](const Frame& f) -> std::vector<Frame> {
    if (f.tag == FrameTag::Hello) return {json_frame(FrameTag::HelloOk, hello_ok_json("0.1.14"))};
    return {json_frame(FrameTag::Error, R"({"id":)" + std::to_string(request_id(f)) + R"(,"code":"io","msg":"busy"})")};
  });
  listed = client::daemon_sessions(*rig.state);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), "io: busy");
}

TEST_F(DaemonCommands, PeersComeFromTheNamedNodeOrElseTheLocalDaemon) {
  attach("local", daemon("0.1.14", "[]", 99, "local-peer"));
  attach("n1", daemon("0.1.14", "[]", 99, "n1-peer"));
  struct Case {
    std::optional<std::string_view> node;
    const char* peer;
  };
  // "n2" was not attached, so the local daemon answers for it and the call does not fail.
  for (const auto& c : std::vector<Case>{{std::nullopt, "local-peer"}, {"n1", "n1-peer"}, {"n2", "local-peer"}}) {
    SCOPED_TRACE(c.node.value_or("none"));
    auto peers = client::daemon_peers(*rig.state, c.node);
    ASSERT_TRUE(peers.ok()) << peers.error();
    ASSERT_EQ(peers->size(), 1u);
    EXPECT_EQ((*peers)[0].id, c.peer);
  }
}

TEST_F(DaemonCommands, LiveSessionsKeepADaemonOfAnotherVersionRunningAndMarkLocalMismatched) {
  struct Case {
    std::optional<std::string> version;
    int live;
    std::string shown;
  };
  // An absent version is logged as None and a present one as quoted text in Some(). In the last
  // case the quote and the newline must come out escaped, which keeps the message on one line.
  const std::vector<Case> cases = {
      {"0.1.13", 2, R"(Some("0.1.13"))"},
      {std::nullopt, 1, "None"},
      {"0.1\"x\n", 1, R"(Some("0.1\"x\n"))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // A new rig per round starts with no lines, states or events, so the exact comparisons below
    // see only this round.
    NodeRig fresh;
    auto local = attach("local", daemon(c.version, sessions(c.live, 1)));
    fresh.state->set_client("local", local);
    // Calling the thread's function directly makes it finish before the checks, so nothing has to
    // be waited for.
    client::version_sync_thread(fresh.context, local);
    EXPECT_EQ(fresh.lines->items(),
              (std::vector<std::string>{"quarnd: daemon version " + c.shown + " != required 0.1.14 (" +
                                        std::to_string(c.live) +
                                        " live session(s)); awaiting user consent to restart the engine"}));
    // The first status of "local" is recorded without an event.
    auto states = fresh.state->node_states();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].nodeId, "local");
    EXPECT_EQ(states[0].status, "versionMismatch");
    EXPECT_TRUE(fresh.sink->events.items().empty());
    EXPECT_EQ(fresh.state->get_client("local"), local);
    for (const auto& frame : daemons.back()->received.items()) EXPECT_NE(frame.tag, FrameTag::Shutdown);
  }
}

TEST_F(DaemonCommands, TheVersionCheckStartsOnlyForAnotherVersion) {
  auto matching = attach("local", daemon("0.1.14", sessions(1, 0)));
  // The fallback is the opposite of the expected answer, so a missing value fails the test instead
  // of passing for one.
  EXPECT_EQ(client::start_version_check(rig.context, matching).value_or(true), false);
  EXPECT_EQ(client::start_version_check(rig.context, nullptr).value_or(true), false);
  auto other = attach("local", daemon("0.1.13", sessions(1, 0)));
  EXPECT_EQ(client::start_version_check(rig.context, other).value_or(false), true);
  // The check started above runs on its own thread, so its line has to be waited for.
  EXPECT_TRUE(rig.lines->wait_for([](const auto& lines) { return lines.size() == 1; }));
  EXPECT_EQ(rig.state->node_states().at(0).status, "versionMismatch");
  // Waits until just two owners of the connector are left, so a check still holding one does not
  // run on into the fixture's teardown.
  EXPECT_TRUE(eventually([&] { return rig.connector.use_count() == 2; }));
}

}  // namespace
}  // namespace quarn::test
