// Supervision of a connected remote node: the checks, the back-off between
// reconnect attempts, the statuses each step publishes, and the two
// failures that end it.

#include <gtest/gtest.h>

#include <limits>

#include "client/node_resolution.h"
#include "client/node_supervisor.h"
#include "config/config_manager.h"
#include "node_fakes.h"
#include "remote/connect/configured_nodes.h"

namespace quarn::test {
namespace {

using client::ConnectFailureKind;
using Trail = std::vector<std::string>;

TEST(Backoff, DelaysFollowTheTableWithTheirJitter) {
  struct Case {
    std::uint32_t done;
    std::uint32_t subsecond;
    std::uint16_t delay;
  };
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  const std::vector<Case> cases = {
      // Before the first attempt: 0 to 5000 ms in steps of 1 ms.
      {0, 0, 0},
      {0, 4'999, 4'999},
      {0, 5'000, 5'000},
      {0, 5'001, 0},
      {0, 999'999'900, 999'999'900 % 5'001},
      // Later: base 10000, 20000, 40000, then 45000, each -20 % to +20 %.
      {1, 0, 8'000},
      {1, 20, 10'000},
      {1, 21, 10'100},
      {1, 40, 12'000},
      {1, 41, 8'000},
      {2, 0, 16'000},
      {2, 21, 20'200},
      {2, 40, 24'000},
      {3, 0, 32'000},
      {3, 40, 48'000},
      {4, 0, 36'000},
      {4, 21, 45'450},
      {4, 40, 54'000},
      {20, 40, 54'000},
      {21, 0, 36'000},
      {kMax, 40, 54'000},
      {kMax, 999'999'900, 45'000 + 45'000 * static_cast<int>(999'999'900 % 41 - 20) / 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "after " << c.done << " attempts, R=" << c.subsecond);
    EXPECT_EQ(client::backoff_delay_ms(c.done, c.subsecond), c.delay);
  }
}

TEST(Backoff, TheSystemClockReadsInStepsOfAHundredNanoseconds) {
  auto clock = client::system_supervision_clock();
  for (int i = 0; i < 50; ++i) {
    std::uint32_t r = clock->subsecond_nanos();
    EXPECT_EQ(r % 100, 0u);
    EXPECT_LT(r, 1'000'000'000u);
  }
}

class Supervision : public ::testing::Test {
 protected:
  void SetUp() override {
    config.with_node_list([](std::vector<config::NodeConfig>& nodes) {
      nodes = {config::NodeConfig{"n1", "Box", "remote", std::string(64, 'b'), std::nullopt, std::nullopt}};
    });
    rig.connector->push_daemon("0.1.14");
    first = client::resolve_node_client(rig.context, remote::configured_nodes(config), "n1");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(rig.clock->sleep(0), 5000);
  }
  void TearDown() override { rig.end_supervision({"n1"}); }

  // Lets sleep `index` end and returns the length of the next one.
  std::optional<long long> step(std::size_t index) {
    EXPECT_EQ(rig.clock->sleeps(), index + 1) << "the supervisor is not in sleep " << index;
    rig.clock->release();
    return rig.clock->sleep(index + 1);
  }
  Trail trail() { return status_trail(*rig.sink, "n1"); }
  bool supervised() {
    if (!rig.state->mark_supervised("n1")) return true;
    rig.state->unmark_supervised("n1");
    return false;
  }

  NodeRig rig;
  config::ConfigManager config{config::NodeServices{[] { return std::string("https://r.example/"); }, nullptr}};
  client::DaemonClientPtr first;
};

TEST_F(Supervision, ALostConnectionBacksOffThroughReconnectingAndComesBackOnline) {
  // Two checks find the connection open.
  EXPECT_EQ(step(0), 5000);
  EXPECT_EQ(step(1), 5000);
  EXPECT_EQ(trail(), (Trail{"online"}));

  rig.connector->close_connection(0);
  rig.clock->script_readings({5'000, 0, 40, 20, 41, 81});
  for (int i = 0; i < 5; ++i) rig.connector->push_failure(ConnectFailureKind::retryable, "remote dial timed out");
  rig.connector->push_daemon("0.1.14");

  // The third check finds it closed; the first attempt waits 0 to 5000 ms.
  EXPECT_EQ(step(2), 5000);
  EXPECT_EQ(rig.lines->items(),
            (std::vector<std::string>{"quarn: node n1 connection closed by overlay (seq=3); reconnecting"}));
  EXPECT_EQ(trail(), (Trail{"online", "offline", "reconnecting"}));
  EXPECT_EQ(rig.state->get_client("n1"), first);  // the closed client stays until replaced

  // Each failed attempt has published its number before the next wait.
  const std::vector<long long> waits = {8'000, 24'000, 40'000, 36'000, 54'000};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    EXPECT_EQ(step(3 + i), waits[i]) << "after attempt " << i + 1;
    EXPECT_EQ(trail().back(), "reconnecting#" + std::to_string(i + 1));
  }
  // The sixth attempt connects; supervision goes on watching the new client.
  EXPECT_EQ(step(8), 5000);
  EXPECT_EQ(trail(), (Trail{"online", "offline", "reconnecting", "reconnecting#1", "reconnecting#2",
                            "reconnecting#3", "reconnecting#4", "reconnecting#5", "reconnecting#6", "online"}));
  auto now = rig.state->get_client("n1");
  ASSERT_NE(now, nullptr);
  EXPECT_NE(now, first);
  EXPECT_FALSE(now->is_closed());
  EXPECT_EQ(rig.connector->attempts.items().size(), 7u);
  auto events = rig.sink->events.items();
  EXPECT_NE(events.back().payload.find(R"("daemonVersion":"0.1.14")"), std::string::npos);
  EXPECT_EQ(events.back().payload.find(R"("attempt")"), std::string::npos);
  for (const auto& name : rig.clock->sleepers()) EXPECT_EQ(name, "quarn-node-sup-n1");

  // A second loss: the check count goes on, the attempt count starts anew.
  rig.connector->close_connection(1);
  rig.connector->push_daemon("0.1.14");
  EXPECT_EQ(step(9), 0);  // no reading left: R = 0
  EXPECT_EQ(rig.lines->items().back(), "quarn: node n1 connection closed by overlay (seq=4); reconnecting");
  EXPECT_EQ(step(10), 5000);
  Trail all = trail();
  Trail tail(all.end() - 4, all.end());
  EXPECT_EQ(tail, (Trail{"offline", "reconnecting", "reconnecting#1", "online"}));
}

// A node that closes its connection (a stopped quarnd) is seen at once, not
// at the next check: the connection's end cuts the wait short.
TEST_F(Supervision, AConnectionThatEndsIsSeenWithoutWaitingForTheNextCheck) {
  EXPECT_EQ(step(0), 5000);
  rig.connector->push_daemon("0.1.14");
  // No sleep is released from here on: only the end can move the watchdog.
  rig.connector->hang_up(0);
  ASSERT_TRUE(eventually([&] { return trail() == Trail{"online", "offline", "reconnecting"}; }))
      << testing::PrintToString(trail());
  EXPECT_EQ(rig.clock->cuts(), 1u);
  EXPECT_EQ(rig.lines->items(),
            (std::vector<std::string>{"quarn: node n1 connection closed by overlay (seq=2); reconnecting"}));
  // The ended client stays until replaced, and resolution gives none meanwhile.
  EXPECT_EQ(rig.state->get_client("n1"), first);
  EXPECT_EQ(client::resolve_node_client(rig.context, remote::configured_nodes(config), "n1"), nullptr);
  // The first attempt's wait, then the new client; the new one is watched too.
  EXPECT_EQ(rig.clock->sleep(2), 0);
  rig.clock->release();
  ASSERT_TRUE(eventually([&] { return trail().back() == "online"; }));
  EXPECT_EQ(rig.clock->sleep(3), 5000);
  rig.connector->push_daemon("0.1.14");
  rig.connector->hang_up(1);
  // The cut wakes the watchdog, which then says so: the line may follow.
  const std::string closed = "quarn: node n1 connection closed by overlay (seq=3); reconnecting";
  ASSERT_TRUE(eventually([&] {
    auto lines = rig.lines->items();
    return rig.clock->cuts() == 2 && !lines.empty() && lines.back() == closed;
  })) << testing::PrintToString(rig.lines->items());
  // Back online, and watching again when the test ends.
  EXPECT_EQ(rig.clock->sleep(4), 0);
  rig.clock->release();
  EXPECT_EQ(rig.clock->sleep(5), 5000);
  Trail all = trail();
  Trail tail(all.end() - 4, all.end());
  EXPECT_EQ(tail, (Trail{"offline", "reconnecting", "reconnecting#1", "online"}));
}

TEST_F(Supervision, ARefusedKeyOrAProtocolMismatchEndsSupervisionWithoutAClient) {
  struct Case {
    ConnectFailureKind kind;
    const char* status;
  };
  const std::vector<Case> cases = {{ConnectFailureKind::unauthorized, "unauthorized"},
                                   {ConnectFailureKind::versionSkewed, "versionSkewed"}};
  std::size_t sleep = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.status);
    rig.connector->close_connection(i);
    rig.connector->push_failure(c.kind, "refused");
    EXPECT_EQ(step(sleep++), 0);
    rig.clock->release();
    ASSERT_TRUE(eventually([&] { return !supervised(); }));
    Trail all = trail();
    Trail tail(all.end() - 4, all.end());
    EXPECT_EQ(tail, (Trail{"offline", "reconnecting", "reconnecting#1", c.status}));
    EXPECT_EQ(rig.state->get_client("n1"), nullptr);
    EXPECT_EQ(rig.connector->attempts.items().size(), 2 * i + 2);
    ++sleep;
    if (i + 1 < cases.size()) {
      // The next resolution connects afresh and starts a new supervisor.
      rig.connector->push_daemon("0.1.14");
      ASSERT_NE(client::resolve_node_client(rig.context, remote::configured_nodes(config), "n1"), nullptr);
      EXPECT_EQ(rig.clock->sleep(sleep), 5000);
    }
  }
}

TEST_F(Supervision, AReconnectionToAnotherVersionIsMismatchedAndStillSupervised) {
  rig.connector->close_connection(0);
  rig.connector->push_daemon("0.1.9");
  EXPECT_EQ(step(0), 0);
  EXPECT_EQ(step(1), 5000);
  EXPECT_EQ(trail(), (Trail{"online", "offline", "reconnecting", "reconnecting#1", "versionMismatch"}));
  auto states = rig.state->node_states();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].daemonVersion, "0.1.9");
  EXPECT_TRUE(supervised());
  EXPECT_NE(rig.state->get_client("n1"), first);
}

TEST_F(Supervision, ARemovedClientEndsTheSupervisorAtItsNextCheck) {
  rig.state->set_client("n1", nullptr);
  rig.clock->release();
  ASSERT_TRUE(eventually([&] { return !supervised(); }));
  EXPECT_EQ(rig.clock->sleeps(), 1u);
  EXPECT_TRUE(rig.lines->items().empty());
  EXPECT_EQ(trail(), (Trail{"online"}));
}

TEST_F(Supervision, AReconnectLoopAlreadyClaimedIsLeftToItsHolder) {
  ASSERT_TRUE(rig.state->begin_reconnect("n1"));
  rig.connector->close_connection(0);
  EXPECT_EQ(step(0), 5000);
  EXPECT_EQ(rig.lines->items().size(), 1u);
  EXPECT_EQ(trail(), (Trail{"online"}));
  EXPECT_EQ(rig.connector->attempts.items().size(), 1u);
  rig.state->end_reconnect("n1");
}

}  // namespace
}  // namespace quarn::test
