// The node registry: which status changes reach the front-end as node:state,
// with what payload, and the single-per-node bookkeeping.

#include <gtest/gtest.h>

#include <regex>

#include "client/daemon_state.h"
#include "json/json.h"
#include "fake_daemon.h"
#include "support/recording_front_end.h"

namespace quarn::test {
namespace {

using client::DaemonState;
using client::NodeInfo;
using client::NodeStatus;

// The uptime is the only field that varies, so two machines made here differ by a single number,
// which is enough to count as new information.
protocol::SystemInfo machine(std::uint64_t uptime) {
  protocol::SystemInfo s;
  s.platform = "linux";
  s.arch = "x86_64";
  s.kernelVersion = "6.1.0";
  s.logicalCores = 4;
  s.totalMemoryBytes = 8 << 20;
  s.uptimeSecs = uptime;
  return s;
}

const std::string kMachine100 = json::write(machine(100));
const std::string kMachine101 = json::write(machine(101));

// One set_status call and what it must publish. An empty `info` leaves the stored version and
// system alone, whereas a NodeInfo with empty fields clears them.
struct Step {
  NodeStatus status;
  std::optional<NodeInfo> info;
  std::optional<std::uint32_t> attempt;
  std::string published;  // with lastSeen as T; empty: nothing published
};

// Online stamps come from the clock and cannot be predicted. Only digits are replaced, so
// "lastSeen":1700000000000 becomes "lastSeen":T while "lastSeen":null stays and still marks a node
// that has not been online.
std::string seen_as_t(const std::string& payload) {
  return std::regex_replace(payload, std::regex(R"("lastSeen":[0-9]+)"), R"("lastSeen":T)");
}

NodeInfo info(std::optional<std::string> version, std::optional<protocol::SystemInfo> system) {
  return NodeInfo{std::move(version), std::move(system)};
}

TEST(DaemonState, VisibleChangesArePublishedOnce) {
  struct Sequence {
    const char* name;
    std::vector<Step> steps;
  };
  const std::string n = R"({"nodeId":"n","status":)";
  // The steps of a sequence build on one another. After attempt 1 is published, a repeated 1 and a
  // call without an attempt are both silent, and then 2 is published; the online at the end
  // carries no attempt key. Under versionMismatch, uptime 100 to 101 is news, as is losing the
  // version or the system, but a last call without information is not.
  const std::vector<Sequence> sequences = {
      {"a first non-online status is recorded silently",
       {{NodeStatus::connecting, {}, {}, ""}, {NodeStatus::connecting, {}, {}, ""}}},
      {"online is published every time",
       {{NodeStatus::online, info("0.1.14", {}), {}, n + R"("online","lastSeen":T,"daemonVersion":"0.1.14","system":null})"},
        {NodeStatus::online, info("0.1.14", {}), {}, n + R"("online","lastSeen":T,"daemonVersion":"0.1.14","system":null})"},
        {NodeStatus::online, {}, {}, n + R"("online","lastSeen":T,"daemonVersion":"0.1.14","system":null})"}}},
      {"reconnect attempts publish when they move and online clears them",
       {{NodeStatus::offline, {}, {}, ""},
        {NodeStatus::reconnecting, {}, {}, n + R"("reconnecting","lastSeen":null,"daemonVersion":null,"system":null})"},
        {NodeStatus::reconnecting, {}, 1u, n + R"("reconnecting","lastSeen":null,"daemonVersion":null,"system":null,"attempt":1})"},
        {NodeStatus::reconnecting, {}, 1u, ""},
        {NodeStatus::reconnecting, {}, {}, ""},
        {NodeStatus::reconnecting, {}, 2u, n + R"("reconnecting","lastSeen":null,"daemonVersion":null,"system":null,"attempt":2})"},
        {NodeStatus::reconnecting, {}, 3u, n + R"("reconnecting","lastSeen":null,"daemonVersion":null,"system":null,"attempt":3})"},
        {NodeStatus::online, {}, {}, n + R"("online","lastSeen":T,"daemonVersion":null,"system":null})"}}},
      {"a repeated offline is not published",
       {{NodeStatus::online, {}, {}, n + R"("online","lastSeen":T,"daemonVersion":null,"system":null})"},
        {NodeStatus::offline, {}, {}, n + R"("offline","lastSeen":T,"daemonVersion":null,"system":null})"},
        {NodeStatus::offline, {}, {}, ""},
        {NodeStatus::versionSkewed, {}, {}, n + R"("versionSkewed","lastSeen":T,"daemonVersion":null,"system":null})"},
        {NodeStatus::versionSkewed, {}, {}, ""}}},
      {"new information is published under an unchanged status",
       {{NodeStatus::versionMismatch, info("0.1.9", machine(100)), {},
         n + R"("versionMismatch","lastSeen":null,"daemonVersion":"0.1.9","system":)" + kMachine100 + "}"},
        {NodeStatus::versionMismatch, info("0.1.9", machine(100)), {}, ""},
        {NodeStatus::versionMismatch, info("0.1.9", machine(101)), {},
         n + R"("versionMismatch","lastSeen":null,"daemonVersion":"0.1.9","system":)" + kMachine101 + "}"},
        {NodeStatus::versionMismatch, info({}, machine(101)), {},
         n + R"("versionMismatch","lastSeen":null,"daemonVersion":null,"system":)" + kMachine101 + "}"},
        {NodeStatus::versionMismatch, info({}, {}), {},
         n + R"("versionMismatch","lastSeen":null,"daemonVersion":null,"system":null})"},
        {NodeStatus::versionMismatch, {}, {}, ""}}},
  };
  for (const auto& seq : sequences) {
    SCOPED_TRACE(seq.name);
    // A new state and sink per sequence keep one sequence's status, lastSeen and version from
    // leaking into the next.
    DaemonState state;
    RecordingSink sink;
    for (std::size_t i = 0; i < seq.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = seq.steps[i];
      const std::size_t before = sink.events.items().size();
      state.set_status("n", step.status, step.info, step.attempt, &sink);
      auto events = sink.events.items();
      if (step.published.empty()) {
        EXPECT_EQ(events.size(), before);
      } else {
        // ASSERT guards the back() below, which needs at least one event. The count also catches a
        // change that is published twice.
        ASSERT_EQ(events.size(), before + 1);
        EXPECT_EQ(events.back().name, "node:state");
        EXPECT_EQ(seen_as_t(events.back().payload), step.published);
      }
    }
  }
}

// The payload must be valid JSON with a lastSeen key. A null there reads as 0, which the lower
// bound in the test below would reject.
std::uint64_t last_seen_of(const std::string& payload) {
  auto value = json::read<json::Value>(payload);
  return value->find("lastSeen")->as_u64().value_or(0);
}

TEST(DaemonState, LastSeenIsTheLastOnlineAndOutlivesIt) {
  DaemonState state;
  RecordingSink sink;
  state.set_status("n", NodeStatus::online, {}, {}, &sink);
  // A repeated online is published again with a new stamp, so the four calls give four events and
  // the later two can be compared with this second one.
  state.set_status("n", NodeStatus::online, {}, {}, &sink);
  state.set_status("n", NodeStatus::offline, {}, {}, &sink);
  state.set_status("n", NodeStatus::reconnecting, {}, 1u, &sink);
  auto events = sink.events.items();
  ASSERT_EQ(events.size(), 4u);
  const std::uint64_t first = last_seen_of(events[0].payload);
  const std::uint64_t second = last_seen_of(events[1].payload);
  EXPECT_GT(first, 1'600'000'000'000u);  // milliseconds since 1970, not seconds
  // Equality is allowed because both calls can fall within the same millisecond.
  EXPECT_GE(second, first);
  EXPECT_EQ(last_seen_of(events[2].payload), second);
  EXPECT_EQ(last_seen_of(events[3].payload), second);
}

TEST(DaemonState, NodeStatesListsEveryNodeThatHadAStatus) {
  DaemonState state;
  state.set_status("a", NodeStatus::connecting, {}, {}, nullptr);
  state.set_status("b", NodeStatus::reconnecting, {}, 4u, nullptr);
  // A map keyed by node makes the comparison independent of the order in which the nodes are
  // listed.
  std::map<std::string, std::string> listed;
  for (const auto& s : state.node_states()) listed[s.nodeId] = json::write(s);
  std::map<std::string, std::string> expected = {
      {"a", R"({"nodeId":"a","status":"connecting","lastSeen":null,"daemonVersion":null,"system":null})"},
      {"b", R"({"nodeId":"b","status":"reconnecting","lastSeen":null,"daemonVersion":null,"system":null,"attempt":4})"},
  };
  EXPECT_EQ(listed, expected);
}

TEST(DaemonState, ClaimsAndMarksAreSinglePerNode) {
  DaemonState state;
  // Both kinds of mark follow the same rules, so one body runs over both. `take` returns true only
  // to the caller that gets the mark.
  struct Pair {
    const char* name;
    std::function<bool(const std::string&)> take;
    std::function<void(const std::string&)> give_back;
  };
  const std::vector<Pair> pairs = {
      {"reconnect", [&](const std::string& n) { return state.begin_reconnect(n); },
       [&](const std::string& n) { state.end_reconnect(n); }},
      {"supervised", [&](const std::string& n) { return state.mark_supervised(n); },
       [&](const std::string& n) { state.unmark_supervised(n); }},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.name);
    EXPECT_TRUE(p.take("n"));
    EXPECT_FALSE(p.take("n"));
    EXPECT_TRUE(p.take("m"));
    // Only "n" is released; giving back a name that was not taken must do nothing.
    p.give_back("n");
    p.give_back("never-held");
    EXPECT_TRUE(p.take("n"));
  }
  // The two sets are separate tables.
  DaemonState fresh;
  // The same name can be held in both tables at once, so a supervised node can still begin a
  // reconnect.
  EXPECT_TRUE(fresh.begin_reconnect("x"));
  EXPECT_TRUE(fresh.mark_supervised("x"));
}

TEST(DaemonState, ConnectLocksAreOnePerNodeAndStay) {
  DaemonState state;
  // The addresses are compared because callers exclude one another only if they are handed the
  // same lock object.
  auto first = state.connect_lock("n");
  auto again = state.connect_lock("n");
  auto other = state.connect_lock("m");
  EXPECT_EQ(first.get(), again.get());
  EXPECT_NE(first.get(), other.get());
  std::unique_lock held(*first);
  EXPECT_FALSE(state.connect_lock("n")->try_lock());
}

TEST(DaemonState, AReplacedOrRemovedClientIsReleasedButHoldersKeepIt) {
  FakeDaemon first_daemon, second_daemon;
  DaemonState state;
  auto first = first_daemon.connect();
  // The weak pointer watches the client without keeping it alive, so expired() shows when its last
  // owner lets go.
  std::weak_ptr<client::DaemonClient> first_seen = first;
  // Moving leaves no copy in the test, or the expiry check below could not pass.
  state.set_client("local", std::move(first));
  auto second = second_daemon.connect();
  auto held_by_a_command = state.get_client("local");
  state.set_client("local", second);
  EXPECT_EQ(state.get_client("local"), second);
  EXPECT_FALSE(first_seen.expired());  // a caller that got it keeps it usable
  held_by_a_command.reset();
  EXPECT_TRUE(first_seen.expired());
  EXPECT_EQ(state.all_clients(), (std::vector<client::DaemonClientPtr>{second}));
  // Setting null removes the entry; the list is then empty and does not hold a null pointer.
  state.set_client("local", nullptr);
  EXPECT_EQ(state.get_client("local"), nullptr);
  EXPECT_TRUE(state.all_clients().empty());
}

}  // namespace
}  // namespace quarn::test
