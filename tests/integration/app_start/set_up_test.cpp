// The application's set-up step and its end against the real daemon: the
// daemon it starts answers the daemon commands, a daemon it cannot start
// leaves one line on standard error, and closing detaches the terminals
// while the daemon keeps them.

#include <gtest/gtest.h>

#include <regex>

#include "app/app_lifecycle.h"
#include "common/uuid.h"
#include "integration/client/local_node.h"
#include "remote/address/endpoint_id.h"
#include "remote/device_key.h"
#include "support/daemon_process.h"
#include "unit/app/dispatch_harness.h"

namespace quarn::test {
namespace {

// Each test builds an application, points its local node at a daemon program, runs the set-up step
// and then looks at the result through the command dispatcher or a second client. The daemon path
// has to be set before connect_local_daemon_at_setup runs, and the dispatcher is built from the
// application after it. Where a daemon was started, its pid is stored in the inherited
// daemon_pid_.
class SetUp : public LocalNode {
 protected:
  app::Application start(std::optional<std::string> daemon = std::nullopt) {
    app::Application app = app::make_application(std::make_shared<RecordingSink>());
    // Without an argument the daemon in bin_ is used; a test passes another path to make the start
    // fail.
    app.node->local.daemon_executable = daemon ? daemon : std::optional<std::string>(bin_);
    return app;
  }
};

// Pid and start time differ between runs, so their digits become N and the rest can be compared
// exactly: "pid":4711 turns into "pid":N. A null has no digits and stays null, so a match on N
// also shows that a number was there.
std::string any_number(const std::string& text, const char* key) {
  return std::regex_replace(text, std::regex(std::string("\"") + key + "\":[0-9]+"), std::string("\"") + key + "\":N");
}

TEST_F(SetUp, TheDaemonItStartsAnswersTheDaemonCommands) {
  app::Application app = start();
  testing::internal::CaptureStderr();
  app::connect_local_daemon_at_setup(app);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  auto local = app.states.daemon->get_client("local");
  ASSERT_TRUE(local);
  daemon_pid_ = local->daemon_pid().value_or(0);

  Dispatch d(app::application_env(app));
  EXPECT_EQ(any_number(any_number(d.json("daemon_status"), "pid"), "startedAt"),
            "json: {\"running\":true,\"sessionCount\":0,\"pid\":N,\"startedAt\":N}");
  // The version numbers are literals, so a change to either version has to be carried over here.
  EXPECT_EQ(d.json("daemon_version_info"),
            "json: {\"appVersion\":\"0.1.31\",\"daemonVersion\":\"0.1.14\",\"requiredDaemonVersion\":\"0.1.14\","
            "\"liveSessions\":0,\"matches\":true,\"running\":true}");
  EXPECT_EQ(d.json("daemon_sessions"), "json: []");
  EXPECT_EQ(d.json("node_states"), "json: []");
  // Just the opening of the array is checked, which leaves the peers themselves free to vary.
  std::string peers = d.json("daemon_peers", R"({"node":"nowhere"})");
  EXPECT_EQ(peers.rfind("json: [", 0), 0u) << peers;
  EXPECT_EQ(d.json("fs_list_dir", R"({"path":"/nonexistent-folder","nodeId":"unknown-node"})"),
            "error: remote file browsing requires a connected node");
  // This device's id: the public half of the key kept in the data folder.
  std::string device = d.json("daemon_device_id");
  auto key = remote::load_device_key();
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(device, "json: \"" + remote::endpoint_id_text(key->public_key()) + "\"");
}

TEST_F(SetUp, ADaemonThatCannotBeStartedLeavesOneLineAndNoClient) {
  app::Application app = start(files("no-such-program"));
  testing::internal::CaptureStderr();
  app::connect_local_daemon_at_setup(app);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("quarnd: failed to connect to daemon: ", 0), 0u) << err;
  // A single newline that is also the last character means one complete line and nothing after it.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.back(), '\n');
  EXPECT_FALSE(app.states.daemon->get_client("local"));

  Dispatch d(app::application_env(app));
  // The status command still answers without a client, using nulls, while the session and peer
  // queries below turn into errors.
  EXPECT_EQ(d.json("daemon_status"), "json: {\"running\":false,\"sessionCount\":0,\"pid\":null,\"startedAt\":null}");
  EXPECT_EQ(d.json("daemon_sessions"), "error: quarnd is not running");
  EXPECT_EQ(d.json("daemon_peers", R"({"node":null})"), "error: quarnd is not running");
  EXPECT_EQ(d.json("fs_current_dir"), "error: remote file browsing requires a connected node");
}

TEST_F(SetUp, ClosingDetachesAndTheDaemonKeepsTheSessions) {
  app::Application app = start();
  app::connect_local_daemon_at_setup(app);
  auto local = app.states.daemon->get_client("local");
  ASSERT_TRUE(local);
  daemon_pid_ = local->daemon_pid().value_or(0);
  protocol::Spawn spawn;
  spawn.id = local->next_request_id();
  spawn.uuid = new_uuid_v7();
  spawn.cols = 80;
  spawn.rows = 24;
  ASSERT_TRUE(local->spawn_session(spawn).ok());

  app::close_application(app);
  // The detach reaches the daemon: the session loses this connection as
  // its writer but stays alive.
  auto other = connect();
  ASSERT_TRUE(other.ok()) << other.error();
  // A failed listing counts as "not yet", so the wait ends once the second client sees exactly one
  // session and it is alive.
  bool detached = wait_for([&] {
    auto list = (*other)->list_sessions();
    if (!list || list->size() != 1) return false;
    return (*list)[0].alive;
  });
  EXPECT_TRUE(detached);
  // The test's reference and the application go before the second listing, so the session found
  // there does not depend on either of them holding the first client.
  local.reset();
  app = {};
  auto list = (*other)->list_sessions();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].uuid, spawn.uuid);
  EXPECT_TRUE((*list)[0].alive);
}

}  // namespace
}  // namespace quarn::test
