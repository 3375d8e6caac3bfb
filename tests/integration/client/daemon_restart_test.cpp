// Restarting the real local daemon: the old one is told to shut down and
// gone before the new one is connected; the start-up version check restarts
// a daemon that holds no live session.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "client/daemon_commands.h"
#include "client/version_sync.h"
#include "common/uuid.h"
#include "local_app_node.h"

namespace quarn::test {
namespace {

using namespace std::chrono_literals;

class Restart : public LocalAppNode {
 protected:
  // The daemon now registered as "local", kept for the fixture's clean-up.
  client::DaemonClientPtr registered() {
    auto now = state->get_client("local");
    if (now && now->daemon_pid()) daemon_pid_ = *now->daemon_pid();
    return now;
  }
  // Ended: no such process, or one that only waits to be reaped (a
  // detached daemon's parent is the machine's init, which may not reap).
  static bool process_gone(std::uint32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    return close != std::string::npos && line.compare(close, 3, ") Z") == 0;
  }
};

TEST_F(Restart, TheOldDaemonGoesAndANewOneWithANewEpochIsRegistered) {
  auto old = connect();
  ASSERT_TRUE(old.ok()) << old.error();
  const auto old_epoch = (*old)->daemon_epoch();
  const auto old_pid = (*old)->daemon_pid();
  ASSERT_TRUE(old_epoch && old_pid);
  state->set_client("local", *old);

  auto restarted = client::daemon_restart(context);
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  // The new daemon's process id is known, but the answer does not carry it.
  EXPECT_EQ(json::write(*restarted), R"({"running":true,"sessionCount":0,"pid":null,"startedAt":null})");
  EXPECT_TRUE(process_gone(*old_pid));
  auto fresh = registered();
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, *old);
  EXPECT_NE(fresh->daemon_epoch(), old_epoch);
  EXPECT_NE(fresh->daemon_pid(), old_pid);
  EXPECT_TRUE(fresh->list_sessions().ok());
  EXPECT_TRUE(state->node_states().empty());
  EXPECT_TRUE(sink->events.items().empty());

  // The status command sees the new daemon, with its process's start.
  auto status = client::daemon_status(*state);
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.pid, fresh->daemon_pid());
  EXPECT_TRUE(status.startedAt.has_value());
}

// The old daemon's terminals end for the page: the one it runs with the
// status its Exited carries, one it does not know of once its connection
// has closed.
TEST_F(Restart, ThePageHearsThatEveryTerminalOfTheOldDaemonEnded) {
  auto old_events = std::make_shared<RecordingSink>();
  auto old = connect(old_events);
  ASSERT_TRUE(old.ok()) << old.error();
  state->set_client("local", *old);
  const auto running = new_uuid_v7_bytes();
  const auto unknown = new_uuid_v7_bytes();
  (*old)->add_output_channel(running, std::make_shared<RecordingChannel>());
  (*old)->add_output_channel(unknown, std::make_shared<RecordingChannel>());
  protocol::Spawn spawn;
  spawn.id = (*old)->next_request_id();
  spawn.uuid = uuid_text(running);
  spawn.cols = 80;
  spawn.rows = 24;
  ASSERT_TRUE((*old)->spawn_session(spawn).ok());
  old->reset();

  ASSERT_TRUE(client::daemon_restart(context).ok());
  auto ended = [](const std::vector<Event>& events, std::string_view name) {
    std::vector<std::string> payloads;
    for (const auto& e : events) {
      if (e.name == name) payloads.push_back(e.payload);
    }
    std::sort(payloads.begin(), payloads.end());
    return payloads;
  };
  std::vector<std::string> both = {json::write(uuid_text(running)), json::write(uuid_text(unknown))};
  std::sort(both.begin(), both.end());
  EXPECT_TRUE(old_events->events.wait_for([&](const auto& all) { return ended(all, "pty:exit") == both; }, 10s));
  EXPECT_EQ(ended(without_end_times(old_events->events.items()), "pty:exit-status"),
            std::vector<std::string>{R"({"id":")" + uuid_text(running) + R"(","code":-1})"});
  registered();
}

TEST_F(Restart, ANewDaemonThatCannotBeReachedLeavesLocalWithoutAClient) {
  auto old = connect();
  ASSERT_TRUE(old.ok()) << old.error();
  const auto old_pid = (*old)->daemon_pid();
  state->set_client("local", *old);
  context.local.daemon_executable = (root_.path() / "no-such-quarn").string();

  auto restarted = client::daemon_restart(context);
  ASSERT_FALSE(restarted.ok());
  EXPECT_FALSE(restarted.error().empty());
  EXPECT_EQ(state->get_client("local"), nullptr);
  EXPECT_TRUE(process_gone(*old_pid));

  // The version check reports the same failure and sets no status.
  auto again = connect();
  ASSERT_TRUE(again.ok()) << again.error();
  state->set_client("local", *again);
  client::version_sync_thread(context, *again);
  auto all = lines->items();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].starts_with("quarnd: auto-restart for version sync failed: ")) << all[0];
  EXPECT_TRUE(state->node_states().empty());
}

TEST_F(Restart, TheVersionCheckRestartsADaemonWithoutLiveSessionsAndPublishesOnline) {
  auto old = connect();
  ASSERT_TRUE(old.ok()) << old.error();
  state->set_client("local", *old);
  client::version_sync_thread(context, *old);
  auto fresh = registered();
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh->daemon_epoch(), (*old)->daemon_epoch());
  EXPECT_TRUE(lines->items().empty());
  auto event = sink->wait_event(std::string(client::kNodeStateEvent), 0ms);
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->payload.starts_with(R"({"nodeId":"local","status":"online","lastSeen":)")) << event->payload;
  EXPECT_NE(event->payload.find(R"("daemonVersion":null,"system":null)"), std::string::npos) << event->payload;
}

}  // namespace
}  // namespace quarn::test
