// Node ids to clients: the local node from the registry alone, configured
// remote nodes connected once on first use and then supervised, and the
// statuses a first connection leaves.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "client/node_resolution.h"
#include "config/config_manager.h"
#include "platform/main_thread.h"
#include "node_fakes.h"
#include "remote/connect/configured_nodes.h"
#include "remote/connect/node_reach.h"

namespace quarn::test {
namespace {

using client::ConnectFailureKind;
using client::RemoteTarget;
using config::NodeConfig;

// Each test drives the resolution calls through one fixture that joins a node list held by a
// ConfigManager to a NodeRig, whose registry, event sink, scripted connector and step clock the
// test can inspect. A test sets the node list and pushes the outcomes of coming dials first, then
// resolves. An attempt takes the next outcome from the front of the script, and its effects are
// read back as registry states, published events, recorded attempts and supervisor sleeps.
// Supervisors run on threads of their own and stay held in the step clock, so they have to be
// ended before the rig goes.
constexpr const char* kDefaultRelay = "https://relay.quarn.example/";
const std::string kKey(64, 'a');

// The name is the same for every node, and the unreachable-node test expects it in its text. An
// insecure flag left unset gives a target with insecure false.
NodeConfig remote(std::string id, std::optional<std::string> relay = std::nullopt,
                  std::optional<bool> insecure = std::nullopt) {
  return NodeConfig{std::move(id), "Box", "remote", kKey, std::move(relay), insecure};
}

class Resolution : public ::testing::Test {
 protected:
  void SetUp() override { set_nodes({remote("n1")}); }
  // Both ids are ended whether or not a test used them: for a node without a supervisor the mark
  // can be taken at once. The rig then waits until only its own two references to the connector
  // remain, so a context copied by a test must be gone, or hold no connector, by this point.
  void TearDown() override { rig.end_supervision({"n1", "n2"}); }
  // The list is replaced, not extended, so a test that adds n2 has to name n1 again if it still
  // needs it.
  void set_nodes(std::vector<NodeConfig> nodes) {
    config.with_node_list([&](std::vector<NodeConfig>& list) { list = std::move(nodes); });
  }
  client::DaemonClientPtr resolve(std::optional<std::string_view> node) {
    // The lookup is built anew on each call, so a test may change the node list between two calls.
    return client::resolve_node_client(rig.context, remote::configured_nodes(config), node);
  }
  // Why the node gave no client; empty when it gave one.
  std::string reason(std::optional<std::string_view> node,
                     std::optional<client::DaemonState::Clock::time_point> asked = std::nullopt) {
    // With no time given, a call made after a failed dial dials again. With a time from before
    // that dial ended, it gets the dial's failure instead.
    auto reached = client::reach_node_client(rig.context, remote::configured_nodes(config), node, asked);
    return reached ? std::string() : reached.error();
  }
  // The mark can be taken only while nobody holds it, so a successful take means there was no
  // supervisor, and it is undone at once. While the probe holds the mark a new connection would
  // start no supervisor, so call this only when no resolution is running.
  bool supervised(const std::string& node) {
    if (rig.state->mark_supervised(node)) {
      rig.state->unmark_supervised(node);
      return false;
    }
    return true;
  }

  NodeRig rig;
  config::ConfigManager config{config::NodeServices{[] { return std::string(kDefaultRelay); }, nullptr}};
};

TEST_F(Resolution, LocalAndNoIdAreTheRegisteredLocalClientWithoutAConnection) {
  // No client is registered yet, so the local node gives null instead of starting a dial.
  EXPECT_EQ(resolve(std::nullopt), nullptr);
  EXPECT_EQ(resolve("local"), nullptr);
  FakeDaemon local(daemon_of_version("0.1.14"));
  auto client = local.connect();
  rig.state->set_client("local", client);
  EXPECT_EQ(resolve(std::nullopt), client);
  EXPECT_EQ(resolve("local"), client);
  // A configured node named "local" is never looked at.
  set_nodes({remote("local")});
  EXPECT_EQ(resolve("local"), client);
  // Checked last, so it covers all the calls above: local lookups leave neither a status nor an
  // attempt, with or without a registered client.
  EXPECT_TRUE(rig.state->node_states().empty());
  EXPECT_TRUE(rig.connector->attempts.items().empty());
}

TEST_F(Resolution, NodesThatAreNotConnectableRemotesGiveNoneAndNoStatus) {
  struct Case {
    const char* name;
    std::vector<NodeConfig> nodes;
  };
  NodeConfig local_kind = remote("n1");
  local_kind.kind = "local";
  NodeConfig other_kind = remote("n1");
  other_kind.kind = "Remote";
  // Used twice below: alone, and ahead of a usable n1. In the second case the lookup must stop at
  // the first entry with the id and not go on to the good one.
  NodeConfig keyless = remote("n1");
  keyless.endpointId.reset();
  const std::vector<Case> cases = {
      {"unknown id", {remote("n2")}},
      {"kind local", {local_kind}},
      {"kind in another case", {other_kind}},
      {"no endpoint id", {keyless}},
      {"only the first of two with the id counts", {keyless, remote("n1")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_nodes(c.nodes);
    EXPECT_EQ(resolve("n1"), nullptr);
    EXPECT_EQ(reason("n1"), client::kNotARemoteNode);
    // The same refusal has three forms: resolve gives null, reach gives the reason, and require
    // gives an error text meant for the caller to pass on.
    auto required = client::require_node_client(rig.context, remote::configured_nodes(config), "n1");
    ASSERT_FALSE(required.ok());
    EXPECT_EQ(required.error(), "remote file browsing requires a connected node");
  }
  EXPECT_TRUE(rig.state->node_states().empty());
  EXPECT_TRUE(rig.connector->attempts.items().empty());
  // The text is the same for a local node without a daemon.
  auto local = client::require_node_client(rig.context, remote::configured_nodes(config), std::nullopt);
  ASSERT_FALSE(local.ok());
  EXPECT_EQ(local.error(), client::kNodeNotConnected);
  // Unlike require, reach has a separate text for the local node.
  EXPECT_EQ(reason(std::nullopt), client::kLocalDaemonNotConnected);
}

TEST_F(Resolution, TheTargetComesFromTheNodesCopyWithTheDefaultRelayForABlankOne) {
  struct Case {
    const char* name;
    NodeConfig node;
    RemoteTarget target;
  };
  // The relay is trimmed first and replaced by the default if nothing is left: spaces and a tab
  // give the default, while an address with a space at each end keeps only the address.
  const std::vector<Case> cases = {
      {"no relay", remote("n1"), {kKey, kDefaultRelay, false}},
      {"relay of spaces", remote("n1", "  \t "), {kKey, kDefaultRelay, false}},
      {"relay trimmed, insecure", remote("n1", " https://mine.example/ ", true), {kKey, "https://mine.example/", true}},
      {"insecure false", remote("n1", "https://mine.example/", false), {kKey, "https://mine.example/", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = remote::remote_target_of(c.node, [] { return std::string(kDefaultRelay); });
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, c.target);
  }
  // And resolution hands exactly that to the connector, with our process id.
  set_nodes({remote("n1", " https://mine.example/ ", true)});
  // A failure is enough here, because the connector records the target before it takes the outcome
  // from the script, and a failed dial leaves no supervisor running.
  rig.connector->push_failure(ConnectFailureKind::retryable, "remote dial timed out");
  EXPECT_EQ(resolve("n1"), nullptr);
  auto attempts = rig.connector->attempts.items();
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_EQ(attempts[0].target, (RemoteTarget{kKey, "https://mine.example/", true}));
  // This is the number NodeRig puts in the context, which shows that the id is passed on from
  // there.
  EXPECT_EQ(attempts[0].app_pid, 4242u);
}

TEST_F(Resolution, TheLookupIsAskedForTheRequestedNodeAndNeverForTheLocalOne) {
  std::vector<std::string> asked;
  const RemoteTarget mine{kKey, "https://mine.example/", false};
  client::NodeLookup lookup = [&](std::string_view id) -> std::optional<RemoteTarget> {
    asked.emplace_back(id);
    if (id == "n1") return mine;
    return std::nullopt;
  };
  EXPECT_EQ(client::resolve_node_client(rig.context, lookup, std::nullopt), nullptr);
  EXPECT_EQ(client::resolve_node_client(rig.context, lookup, "local"), nullptr);
  EXPECT_TRUE(asked.empty());
  // The lookup is asked but knows no such node, so the call ends before the connector is reached.
  EXPECT_EQ(client::resolve_node_client(rig.context, lookup, "n2"), nullptr);
  EXPECT_TRUE(rig.connector->attempts.items().empty());
  rig.connector->push_daemon("0.1.14");
  EXPECT_NE(client::resolve_node_client(rig.context, lookup, "n1"), nullptr);
  // One lookup for each remote call, in call order; the two local calls added nothing.
  EXPECT_EQ(asked, (std::vector<std::string>{"n2", "n1"}));
  auto attempts = rig.connector->attempts.items();
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_EQ(attempts[0].target, mine);
}

TEST_F(Resolution, AFirstConnectionRegistersTheClientPublishesOnlineAndStartsOneSupervisor) {
  // This version counts as matching and gives online; 0.1.13 on the same path gives
  // versionMismatch.
  rig.connector->push_daemon("0.1.14");
  auto client = resolve("n1");
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(rig.state->get_client("n1"), client);
  // connecting was recorded silently (a first, non-online status).
  EXPECT_EQ(status_trail(*rig.sink, "n1"), (std::vector<std::string>{"online"}));
  auto states = rig.state->node_states();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].daemonVersion, "0.1.14");
  ASSERT_TRUE(states[0].system);
  EXPECT_EQ(states[0].system->kernelVersion, "6.1");
  EXPECT_TRUE(supervised("n1"));
  // The supervisor is running: it waits for its first check.
  EXPECT_EQ(rig.clock->sleep(0), 5000);
  // Found again without a connection.
  EXPECT_EQ(resolve("n1"), client);
  // Once its connection is closed, the node has no usable client until
  // its supervisor connects it again: none, at once, and no dial of its own.
  rig.connector->close_connection(0);
  EXPECT_EQ(resolve("n1"), nullptr);
  EXPECT_EQ(reason("n1"), client::kNodeConnectionEnded);
  // The closed client stays registered, so the null above comes from its closed flag and not from
  // an empty registry slot.
  EXPECT_EQ(rig.state->get_client("n1"), client);
  EXPECT_EQ(rig.connector->attempts.items().size(), 1u);
}

TEST_F(Resolution, ADaemonOfAnotherVersionIsRegisteredMismatchedAndStillSupervised) {
  set_nodes({remote("n1"), remote("n2")});
  struct Case {
    const char* node;
    std::optional<std::string> version;
    const char* shown;
  };
  // A daemon that leaves its version out of HelloOk is a mismatch too, and its event carries null
  // instead of dropping the key.
  const std::vector<Case> cases = {{"n1", "0.1.13", R"("daemonVersion":"0.1.13")"},
                                   {"n2", std::nullopt, R"("daemonVersion":null)"}};
  // The index doubles as the sleep number. Each supervisor stays held in its first sleep, so n1
  // owns sleep 0 and n2 sleep 1, and the last event is still the one from this round's connection.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.node);
    rig.connector->push_daemon(c.version);
    auto client = resolve(c.node);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(rig.state->get_client(c.node), client);
    EXPECT_EQ(status_trail(*rig.sink, c.node), (std::vector<std::string>{"versionMismatch"}));
    auto events = rig.sink->events.items();
    EXPECT_NE(events.back().payload.find(c.shown), std::string::npos) << events.back().payload;
    EXPECT_TRUE(supervised(c.node));
    EXPECT_EQ(rig.clock->sleep(i), 5000);
  }
}

TEST_F(Resolution, AFailedFirstConnectionLeavesItsStatusAndTheNextCallTriesAgain) {
  struct Case {
    const char* name;
    ConnectFailureKind kind;
    const char* text;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"time-out", ConnectFailureKind::retryable, "remote dial timed out", "offline"},
      {"key refused", ConnectFailureKind::unauthorized, "peer refused this device's key", "unauthorized"},
      {"protocol mismatch", ConnectFailureKind::versionSkewed, "daemon proto 2 != app proto 1", "versionSkewed"},
      // Only the connector's kind decides, never words in a text.
      {"retryable text naming a key", ConnectFailureKind::retryable,
       "connect failed (worker rejected key or unreachable): no route", "offline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = rig.connector->attempts.items().size();
    rig.connector->push_failure(c.kind, c.text);
    EXPECT_EQ(reason("n1"), c.text);
    auto states = rig.state->node_states();
    // The rounds share one node id, so each failure replaces the status before it and the list
    // stays at one entry.
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].status, c.status);
    // Nothing retries in the background after a failed first connection; the next call has to
    // dial, which is why the attempt count grows by one each round.
    EXPECT_FALSE(supervised("n1"));
    EXPECT_EQ(rig.connector->attempts.items().size(), before + 1);
  }
  rig.connector->push_daemon("0.1.14");
  EXPECT_NE(resolve("n1"), nullptr);
}

TEST_F(Resolution, ConcurrentCallersForOneNodeShareOneConnection) {
  std::promise<void> open;
  rig.connector->hold(open.get_future().share());
  rig.connector->push_daemon("0.1.14");
  // The second daemon is there so that a wrong second dial would succeed with a different client
  // and be caught by the comparisons below, not hidden behind a failure.
  rig.connector->push_daemon("0.1.14");
  std::vector<client::DaemonClientPtr> got(4);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < got.size(); ++i) callers.emplace_back([&, i] { got[i] = resolve("n1"); });
  // One caller is now inside the held dial. The others may be waiting for the lock or not yet
  // started; either way they must end up with the client it registers.
  ASSERT_TRUE(rig.connector->attempts.wait_for([](const auto& all) { return all.size() == 1; }));
  // The first caller holds the node's connect lock while it connects.
  EXPECT_FALSE(rig.state->connect_lock("n1")->try_lock());
  open.set_value();
  for (auto& t : callers) t.join();
  EXPECT_EQ(rig.connector->attempts.items().size(), 1u);
  for (const auto& client : got) EXPECT_EQ(client, got[0]);
  EXPECT_NE(got[0], nullptr);
  EXPECT_EQ(status_trail(*rig.sink, "n1"), (std::vector<std::string>{"online"}));
}

// A caller that asked while a dial of the node was under way (it waited for
// the node's connect lock, or in a line behind it) gets that dial's failure
// without a dial of its own; a caller that asks after it dials again.
TEST_F(Resolution, ACallerThatAskedBeforeAFailedDialEndedSharesItsFailure) {
  std::promise<void> open;
  rig.connector->hold(open.get_future().share());
  rig.connector->push_failure(ConnectFailureKind::retryable, "remote dial timed out");
  // One time is taken before the dial starts and one while it is held. Both lie before its end, so
  // both callers must share its failure.
  const auto before = client::DaemonState::Clock::now();
  std::thread dialling([&] { EXPECT_EQ(resolve("n1"), nullptr); });
  ASSERT_TRUE(rig.connector->attempts.wait_for([](const auto& all) { return all.size() == 1; }));
  const auto during = client::DaemonState::Clock::now();
  open.set_value();
  dialling.join();
  for (auto asked : {before, during}) {
    EXPECT_EQ(reason("n1", asked), "remote dial timed out");
    EXPECT_EQ(rig.connector->attempts.items().size(), 1u);
  }
  // The failure left its status once; sharing it publishes nothing more.
  EXPECT_EQ(status_trail(*rig.sink, "n1"), (std::vector<std::string>{"offline"}));
  // The gate stays set but is already open, so this attempt passes straight through it. The call
  // gives no earlier time, so it dials and the count goes from 1 to 2.
  rig.connector->push_daemon("0.1.14");
  EXPECT_NE(resolve("n1"), nullptr);
  EXPECT_EQ(rig.connector->attempts.items().size(), 2u);
}

// The text a terminal shows names the node by its configured name, as the
// page does, else by its id, and gives the reason.
TEST_F(Resolution, AnUnreachableNodeIsNamedAsThePageNamesItWithTheReason) {
  rig.connector->push_failure(ConnectFailureKind::retryable, "remote dial timed out");
  auto far = remote::reach_configured_node(rig.context, config, "n1");
  ASSERT_FALSE(far.ok());
  EXPECT_EQ(far.error(), "node Box cannot be reached: remote dial timed out");
  // n9 is not configured, so there is no name to show. The script is empty by now, so a dial would
  // have given the reason "unscripted" instead.
  auto unknown = remote::reach_configured_node(rig.context, config, "n9");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "node n9 cannot be reached: it is not a paired remote node");
  rig.connector->push_daemon("0.1.14");
  EXPECT_TRUE(remote::reach_configured_node(rig.context, config, "n1").ok());
}

TEST_F(Resolution, AConnectionWhileStillMarkedSupervisedStartsNoSecondSupervisor) {
  ASSERT_TRUE(rig.state->mark_supervised("n1"));
  rig.connector->push_daemon("0.1.14");
  ASSERT_NE(resolve("n1"), nullptr);
  // A second supervisor would show itself by a sleep on the clock; none begins within 200 ms.
  EXPECT_EQ(rig.clock->sleep(0, 200ms), std::nullopt);
  // The mark was taken by the test, so no supervisor will give it back. Left in place, it would
  // make the teardown wait for it until its time-out.
  rig.state->unmark_supervised("n1");
}

TEST_F(Resolution, WithoutAConnectorARemoteNodeIsOffline) {
  // The copy shares the registry with the rig, so the status it leaves can be read from there,
  // while the rig keeps its own connector.
  client::NodeContext bare = rig.context;
  bare.connector = nullptr;
  EXPECT_EQ(client::resolve_node_client(bare, remote::configured_nodes(config), "n1"), nullptr);
  auto states = rig.state->node_states();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].status, "offline");
}

// Resolution may dial and a connection attempt waits for its dial: on the
// window's main thread either ends a test build.
TEST_F(Resolution, OnTheWindowsMainThreadAResolutionOrADialEndsTheProcess) {
  // In this style the child process runs the test again from its start instead of going on from a
  // fork, which suits a process that may have other threads. The main-thread mark is set only in
  // the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        platform::mark_main_thread();
        (void)resolve("n1");
      },
      "main-thread rule broken: .*node_resolution.cpp.* may wait");
  // Calling the connection step directly passes by the check in resolution, so the message must
  // name the other source file.
  EXPECT_DEATH(
      {
        platform::mark_main_thread();
        (void)client::connect_remote(rig.context, RemoteTarget{kKey, kDefaultRelay, false});
      },
      "main-thread rule broken: .*node_context.cpp.* may wait");
  EXPECT_TRUE(rig.connector->attempts.items().empty());
}

TEST(HelloFailures, OnlyTheProtocolCheckIsASkewAndOnlyARefusalIsUnauthorized) {
  struct Case {
    const char* text;
    ConnectFailureKind kind;
  };
  // The shape of the text from its beginning decides, not the words in it: the protocol text
  // behind a "bad: " prefix is retryable, and so is the bare word "unauthorized" without the
  // refusal after it.
  const std::vector<Case> cases = {
      {"daemon proto 2 != app proto 1", ConnectFailureKind::versionSkewed},
      {"proto: unsupported protocol version", ConnectFailureKind::retryable},
      {"bad: daemon proto 2 != app proto 1", ConnectFailureKind::retryable},
      {"daemon request timed out", ConnectFailureKind::retryable},
      {"daemon writer stopped", ConnectFailureKind::retryable},
      {"unauthorized: worker rejected key: this device is not paired with the node",
       ConnectFailureKind::unauthorized},
      {"protocol: worker rejected key", ConnectFailureKind::retryable},
      {"unauthorized", ConnectFailureKind::retryable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto failure = client::classify_hello_failure(c.text);
    EXPECT_EQ(failure.kind, c.kind);
    // The text comes through unchanged whatever the kind, so it can still be shown as the reason.
    EXPECT_EQ(failure.text, c.text);
  }
}

}  // namespace
}  // namespace quarn::test
