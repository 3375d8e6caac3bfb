// The real local daemon going away under a kept connection: its terminals
// hear at once that their sessions ended with it, and "local" is connected
// again to a daemon started anew, by the reconnection or at once by a
// command that needs one.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "client/local_supervision.h"
#include "common/uuid.h"
#include "json/json.h"
#include "local_app_node.h"
#include "support/daemon_process.h"

namespace quarn::test {
namespace {

using namespace std::chrono_literals;
using client::DaemonClientPtr;

// Every sleep lasts until the test lets them all end: only a command can
// connect the daemon meanwhile.
class HeldClock final : public client::SupervisionClock {
 public:
  void sleep_for(std::chrono::milliseconds) override {
    std::unique_lock lock(mutex_);
    ++sleeping_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --sleeping_;
  }
  std::uint32_t subsecond_nanos() override { return 0; }
  bool wait_sleeping() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return sleeping_ > 0; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int sleeping_ = 0;
  bool open_ = false;
};

class LocalReconnect : public LocalAppNode {
 protected:
  void TearDown() override {
    // A reconnection still waiting finds "local" connected and ends.
    if (held) held->open();
    EXPECT_TRUE(wait_for([&] {
      if (!state->begin_reconnect("local")) return false;
      state->end_reconnect("local");
      return true;
    }));
    // Out of the registry before the clean-up's shutdown, which would
    // otherwise read as a loss and start a daemon again.
    keep_pid(state->get_client("local"));
    state->set_client("local", nullptr);
    LocalAppNode::TearDown();
  }
  void keep_pid(const DaemonClientPtr& c) {
    if (c && c->daemon_pid()) daemon_pid_ = *c->daemon_pid();
  }
  // Kept connected from here on, with a live session whose output it takes.
  DaemonClientPtr kept_with_session(const protocol::UuidBytes& uuid) {
    auto first = connect(sink);
    EXPECT_TRUE(first.ok()) << (first.ok() ? "" : first.error());
    if (!first.ok()) return nullptr;
    client::keep_local_connected(context, *first);
    (*first)->add_output_channel(uuid, channel);
    protocol::Spawn spawn;
    spawn.id = (*first)->next_request_id();
    spawn.uuid = uuid_text(uuid);
    spawn.cols = 80;
    spawn.rows = 24;
    EXPECT_TRUE((*first)->spawn_session(spawn).ok());
    return *first;
  }
  void kill_daemon(const DaemonClientPtr& c) {
    ASSERT_TRUE(c->daemon_pid());
    ASSERT_EQ(::kill(static_cast<pid_t>(*c->daemon_pid()), SIGKILL), 0);
  }
  // The live client registered as "local" once it is not `old`.
  DaemonClientPtr replaced(const DaemonClientPtr& old) {
    DaemonClientPtr now;
    EXPECT_TRUE(wait_for([&] {
      now = client::live_local_client(*state);
      return now && now != old;
    }, 20s));
    keep_pid(now);
    return now;
  }
  std::vector<std::string> node_trail() {
    std::vector<std::string> trail;
    for (const auto& e : sink->events.items()) {
      if (e.name != client::kNodeStateEvent) continue;
      auto value = json::read<json::Value>(e.payload);
      if (value) trail.push_back(*value->find("status")->as_string());
    }
    return trail;
  }

  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
  std::shared_ptr<HeldClock> held;
};

TEST_F(LocalReconnect, AKilledDaemonEndsItsTerminalsAtOnceAndANewOneIsConnected) {
  const auto uuid = *parse_uuid("0197a1b2-0000-7000-8000-00000000a001");
  DaemonClientPtr first = kept_with_session(uuid);
  ASSERT_NE(first, nullptr);
  const auto first_epoch = first->daemon_epoch();
  ASSERT_TRUE(first_epoch);

  kill_daemon(first);
  // The page hears that the session ended with its daemon, then its end.
  ASSERT_TRUE(sink->wait_event("pty:exit"));
  auto lost = sink->wait_event("pty:lost", 0ms);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->payload, R"({"id":")" + uuid_text(uuid) + R"(","epoch":)" + json::write(*first_epoch) + "}");
  const auto events = sink->events.items();
  auto first_end = std::find_if(events.begin(), events.end(),
                                [](const Event& e) { return e.name == "pty:lost" || e.name == "pty:exit"; });
  ASSERT_NE(first_end, events.end());
  EXPECT_EQ(first_end->name, "pty:lost");

  DaemonClientPtr second = replaced(first);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->daemon_epoch(), first_epoch);
  EXPECT_NE(second->daemon_pid(), first->daemon_pid());
  EXPECT_TRUE(second->list_sessions().ok());
  EXPECT_EQ(client::local_client_for_command(context), second);
  // The first offline of "local" is its first status: kept, not published.
  EXPECT_EQ(node_trail(), (std::vector<std::string>{"online"}));
  EXPECT_EQ(state->status_of("local"), client::NodeStatus::online);
  EXPECT_TRUE(lines->wait_for([](const auto& all) {
    return std::find(all.begin(), all.end(), "quarn: the local daemon's connection ended; connecting again") !=
           all.end();
  }));

  // A second loss is published, and recovered from the same way.
  kill_daemon(second);
  DaemonClientPtr third = replaced(second);
  ASSERT_NE(third, nullptr);
  EXPECT_TRUE(wait_for([&] { return node_trail().size() == 3; }));
  EXPECT_EQ(node_trail(), (std::vector<std::string>{"online", "offline", "online"}));
}

TEST_F(LocalReconnect, ACommandThatNeedsTheDaemonConnectsItWithoutWaitingForTheBackOff) {
  held = std::make_shared<HeldClock>();
  context.clock = held;
  const auto uuid = *parse_uuid("0197a1b2-0000-7000-8000-00000000a002");
  DaemonClientPtr first = kept_with_session(uuid);
  ASSERT_NE(first, nullptr);
  kill_daemon(first);
  ASSERT_TRUE(sink->wait_event("pty:lost"));
  // The reconnection waits out its first delay, and "local" has no client.
  ASSERT_TRUE(held->wait_sleeping());
  EXPECT_EQ(state->get_client("local"), nullptr);
  EXPECT_EQ(state->status_of("local"), client::NodeStatus::offline);

  DaemonClientPtr now = client::local_client_for_command(context);
  ASSERT_NE(now, nullptr);
  keep_pid(now);
  EXPECT_EQ(state->get_client("local"), now);
  EXPECT_NE(now->daemon_epoch(), first->daemon_epoch());
  EXPECT_TRUE(now->list_sessions().ok());
  // Asked again, it is the same connection.
  EXPECT_EQ(client::local_client_for_command(context), now);
}

// Without a first connection the application runs without a daemon, as
// before: nothing is started for a command.
TEST_F(LocalReconnect, NoDaemonIsStartedForACommandWhenNoneWasEverConnected) {
  EXPECT_EQ(client::local_client_for_command(context), nullptr);
  EXPECT_FALSE(client::daemon_running());
}

}  // namespace
}  // namespace quarn::test
