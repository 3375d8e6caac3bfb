// A real quarnd and a real quarn-relay on loopback, each with its own
// temporary home; this process is the application pairing with the node and
// using its sessions and files.

#include <gtest/gtest.h>

#include <algorithm>

#include "common/hex_text.h"
#include "common/uuid.h"
#include "integration/node/node_rig.h"
#include "node/pair_service.h"
#include "pairing/pair_with_token.h"
#include "pairing/pairing_token.h"
#include "protocol/session_requests.h"
#include "remote/connect/remote_connect.h"
#include "remote/device_key.h"
#include "support/recording_front_end.h"

namespace quarn::node {
namespace {

using namespace std::chrono_literals;

class NodeEndToEnd : public ::testing::Test {
 protected:
  test::TempDir app_home{"quarn-app"};
  test::ScopedEnv env;
  test::NodeRig rig;

  void SetUp() override {
    env.set("USERPROFILE", app_home.str());
    env.set("QUARN_RELAY_URL", std::nullopt);
    ASSERT_GT(rig.relay.port(), 0);
  }
  std::string relay_url() const { return rig.relay_url(); }
  std::string command(std::vector<std::string> args, std::string* err = nullptr) {
    return rig.command(std::move(args), err);
  }
  void start_node() { rig.start_node(); }
  std::string issue_token(const std::string& ttl = "600") { return rig.issue_token(ttl); }
  client::RemoteTarget target(const pairing::PairedNode& paired) const {
    return {paired.endpointId, paired.relayUrl, paired.insecureRelay};
  }
  static std::string secret_of(const std::string& token) { return test::NodeRig::secret_of(token); }
};

TEST_F(NodeEndToEnd, PairServeRefuseAndRestart) {
  start_node();
  const std::string token = issue_token();
  const std::string secret = secret_of(token);
  ASSERT_EQ(secret.size(), 64u);

  auto paired = pairing::pair_with_token("  " + token + "\n");
  ASSERT_TRUE(paired.ok()) << paired.error();
  const std::string node_id = command({"id"});
  EXPECT_EQ(paired->endpointId + "\n", node_id);
  EXPECT_EQ(paired->relayUrl, relay_url());
  EXPECT_TRUE(paired->insecureRelay);
  auto device = remote::load_device_key();
  ASSERT_TRUE(device.ok());
  const std::string device_id = remote::endpoint_id_text(device->public_key());
  EXPECT_EQ(command({"peers"}), device_id + "\n");

  // The paired device uses the node's daemon.
  auto sink = std::make_shared<test::RecordingSink>();
  auto client = remote::connect_remote(sink, 7, target(*paired));
  ASSERT_TRUE(client.ok()) << client.error().text;
  protocol::Spawn spawn;
  spawn.uuid = new_uuid_v7();
  spawn.cols = 80;
  spawn.rows = 24;
  spawn.shell = "/bin/sh";
  auto spawned = (*client)->spawn_session(spawn);
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  auto sessions = (*client)->list_sessions();
  ASSERT_TRUE(sessions.ok()) << sessions.error();
  ASSERT_EQ(sessions->size(), 1u);
  auto peers = (*client)->peers_status();
  ASSERT_TRUE(peers.ok()) << peers.error();
  ASSERT_EQ(peers->size(), 1u);
  EXPECT_EQ((*peers)[0].id, device_id);
  EXPECT_EQ((*peers)[0].relayUrl, relay_url());

  // Files on the node: pushed, listed, pulled, removed.
  const std::string file = (rig.node_home.path() / "pushed.txt").string();
  const std::string body = "bytes on the node\n";
  ASSERT_TRUE((*client)->push_file(file, 0, {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}).ok());
  auto listed = (*client)->list_dir(rig.node_home.str());
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_TRUE(std::any_of(listed->entries.begin(), listed->entries.end(),
                          [](const auto& e) { return e.name == "pushed.txt"; }));
  auto pulled = (*client)->pull_file(file, 0, 1024);
  ASSERT_TRUE(pulled.ok()) << pulled.error();
  EXPECT_EQ(std::string(pulled->data.begin(), pulled->data.end()), body);
  ASSERT_TRUE((*client)->remove_path(file).ok());
  EXPECT_FALSE(std::filesystem::exists(file));

  // The token was used up: pairing again finds no window; this device is
  // still accepted, so the probe counts the pairing as done.
  auto again = pairing::pair_with_token(token);
  EXPECT_TRUE(again.ok()) << again.error();

  // Another device with the used token, the only one the node issued, hears
  // that it was used; it is let in for that alone, and its Hello is refused.
  {
    test::OtherDevice stranger(rig.relay.port());
    auto refused = stranger.pair(paired->endpointId, token);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "pairing rejected: " + std::string(kTokenUsed));
    EXPECT_EQ(refused.error().find(secret), std::string::npos);
    auto hello = stranger.connect(paired->endpointId, std::make_shared<test::RecordingSink>());
    ASSERT_FALSE(hello.ok());
    EXPECT_NE(hello.error().find("worker rejected key"), std::string::npos) << hello.error();
  }

  // A new node process after a kill serves anew, with its own sessions. (The
  // old connection learns of the kill only at the overlay's idle limit.)
  rig.kill_node();
  (*client)->close_connection();
  start_node();
  auto back = remote::connect_remote(sink, 7, target(*paired));
  ASSERT_TRUE(back.ok()) << back.error().text;
  auto fresh = (*back)->list_sessions();
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_TRUE(fresh->empty());

  // A removed device is refused as unauthorized, and loses its connection.
  EXPECT_EQ(command({"peers", "remove", device_id}), "removed " + device_id + "\n");
  EXPECT_TRUE(test::wait_for([&] { return (*back)->is_closed(); }, 10s));
  auto refused = remote::connect_remote(sink, 7, target(*paired));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, client::ConnectFailureKind::unauthorized) << refused.error().text;

  EXPECT_EQ(rig.everything_printed().find(secret), std::string::npos);
  for (const auto* text : {&refused.error().text}) EXPECT_EQ(text->find(secret), std::string::npos);
}

TEST_F(NodeEndToEnd, ARemovedDeviceIsToldItIsRefusedWhileATokenIsLive) {
  start_node();
  auto paired = pairing::pair_with_token(issue_token());
  ASSERT_TRUE(paired.ok()) << paired.error();
  auto device = remote::load_device_key();
  ASSERT_TRUE(device.ok());
  const std::string device_id = remote::endpoint_id_text(device->public_key());
  EXPECT_EQ(command({"peers", "remove", device_id}), "removed " + device_id + "\n");
  // A live token lets any device through the handshake, to pair; this one
  // does not pair, and its Hello is answered with the refusal.
  const std::string token = issue_token();
  auto sink = std::make_shared<test::RecordingSink>();
  auto refused = remote::connect_remote(sink, 7, target(*paired));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, client::ConnectFailureKind::unauthorized) << refused.error().text;
  EXPECT_NE(refused.error().text.find("worker rejected key"), std::string::npos) << refused.error().text;
  EXPECT_TRUE(test::wait_for([&] {
    return rig.everything_printed().find("refused device " + device_id + ": not paired") != std::string::npos;
  }));
  // The token is still there for the device that pairs with it.
  EXPECT_TRUE(pairing::pair_with_token(token).ok());
}

TEST_F(NodeEndToEnd, AnExpiredTokenFails) {
  start_node();
  const std::string token = issue_token("1");
  // The token's life is counted in whole seconds on the node's clock.
  std::this_thread::sleep_for(2100ms);
  auto paired = pairing::pair_with_token(token);
  ASSERT_FALSE(paired.ok());
  EXPECT_EQ(paired.error(), "pairing rejected: " + std::string(kTokenExpired));
  EXPECT_EQ(paired.error().find(secret_of(token)), std::string::npos);
  EXPECT_EQ(rig.everything_printed().find(secret_of(token)), std::string::npos);
  EXPECT_EQ(command({"peers"}), "");
}

TEST_F(NodeEndToEnd, TokenTextsOfTheApplication) {
  struct Case {
    pairing::PairingToken token;
    std::string error;
  };
  const std::string key(64, 'a');
  const Case cases[] = {
      {{"https://r/", "xyz", false, std::string(64, '0')}, "bad worker EndpointId in token: "},
      {{"not a url", "5866666666666666666666666666666666666666666666666666666666666666", false, std::string(64, '0')},
       "bad relay url in token: "},
      {{"https://r/", "5866666666666666666666666666666666666666666666666666666666666666", false, "abcd"},
       "bad otp in token (expected 32 hex bytes)"},
  };
  for (const auto& c : cases) {
    auto paired = pairing::pair_with_token(pairing::encode_pairing_token(c.token));
    ASSERT_FALSE(paired.ok());
    EXPECT_EQ(paired.error().rfind(c.error, 0), 0u) << paired.error();
  }
}

}  // namespace
}  // namespace quarn::node
