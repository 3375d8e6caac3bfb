// The application's own commands against a real quarnd through a real
// relay: a terminal on the node typed into, detached and replayed, the write
// role held per device, a file pushed to the node and pulled back over byte
// channels, and the node's status following its process.

#include <gtest/gtest.h>

#include <fstream>

#include "common/uuid.h"
#include "integration/node/app_node_harness.h"
#include "protocol/binary_bodies.h"
#include "protocol/session_requests.h"
#include "remote/connect/remote_connect.h"
#include "remote/device_key.h"
#include "remote/address/endpoint_id.h"
#include "support/read_text.h"

namespace quarn::test {
namespace {

std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class AppFlows : public AppAndNode<> {
 protected:

  std::string node_arg() const { return "\"nodeId\":" + json::write(node); }
  std::string type(const std::string& uuid, const std::string& text) {
    return app->call("pty_write", "{\"id\":" + json::write(uuid) + ",\"data\":" + json::write(text) + "," +
                                      node_arg() + "}");
  }
  // Input on a connection of its own, then a round trip on it, so the node
  // has handled the input (written or dropped) when this returns.
  static void type_on(client::DaemonClient& c, const std::string& uuid, const std::string& text) {
    auto session = parse_uuid(uuid);
    ASSERT_TRUE(session);
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    ASSERT_TRUE(c.send_frame({protocol::FrameTag::Input, protocol::encode_session_body(*session, bytes)}).ok());
    ASSERT_TRUE(c.list_sessions().ok());
  }
  static Result<protocol::Attached> attach(client::DaemonClient& c, const std::string& uuid,
                                           std::shared_ptr<RecordingChannel> channel) {
    auto session = parse_uuid(uuid);
    if (!session) return fail("bad uuid");
    c.add_output_channel(*session, std::move(channel));
    protocol::Attach attach;
    attach.id = c.next_request_id();
    attach.uuid = uuid;
    attach.sinceOffset = 0;
    attach.cols = 80;
    attach.rows = 24;
    return c.attach_session(attach);
  }
};

TEST_F(AppFlows, ATerminalOnTheNodeIsTypedIntoDetachedAndReplayed) {
  node = app->pair(rig.issue_token());
  ASSERT_FALSE(node.empty());
  // The device the node now allows is the one the application names.
  const json::Value device = app->value("daemon_device_id");
  ASSERT_TRUE(device.as_string());
  EXPECT_EQ(rig.command({"peers"}), *device.as_string() + "\n");
  const std::string uuid = new_uuid_v7();
  auto spawned = app->spawn(1, "\"uuid\":" + json::write(uuid) + "," + node_arg());
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  EXPECT_EQ(*spawned->find("id")->as_string(), uuid);
  EXPECT_EQ(app->status_of(node), "online");

  // The shell is the node's: its home is the node's home.
  auto screen = app->channel(1);
  EXPECT_EQ(type(uuid, "echo \"at $HOME $((40+2))\"\n"), "json: null");
  ASSERT_TRUE(screen->wait_text("at " + rig.node_home.str() + " 42", 15s)) << screen->text();

  // Output made while detached waits in the node's ring.
  const auto go = rig.node_home.path() / "go";
  const auto done = rig.node_home.path() / "done";
  EXPECT_EQ(type(uuid, "while [ ! -e '" + go.string() + "' ]; do sleep 0.05; done; echo late-$((6*7)); : > '" +
                           done.string() + "'\n"),
            "json: null");
  ASSERT_TRUE(screen->wait_text("late-$((6*7))", 15s)) << screen->text();
  EXPECT_EQ(app->call("pty_detach", "{\"ids\":[" + json::write(uuid) + "]}"), "json: null");
  const std::string before = screen->text();
  { std::ofstream(go) << ""; }
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(done); }, 15s));
  EXPECT_EQ(occurrences(screen->text(), "late-42"), 0u) << screen->text();

  // Reattached where the page's copy ends: the rest follows, once.
  auto again = app->spawn(2, "\"uuid\":" + json::write(uuid) + ",\"sinceOffset\":" +
                                 std::to_string(before.size()) + "," + node_arg());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->find("reused")->as_bool(), true);
  EXPECT_EQ(again->find("reset")->as_bool(), false);
  EXPECT_EQ(again->find("droppedBytes")->as_u64(), 0u);
  EXPECT_EQ(again->find("fromOffset")->as_u64(), before.size());
  auto rest = app->channel(2);
  ASSERT_TRUE(rest->wait_text("late-42", 15s)) << rest->text();

  // A second connection of the same device replays the ring from its start:
  // the page's two parts are exactly that, nothing lost, nothing twice.
  auto second_events = std::make_shared<RecordingSink>();
  auto second = remote::connect_remote(second_events, 7, {rig.node_id(), rig.relay_url(), true});
  ASSERT_TRUE(second.ok()) << second.error().text;
  auto whole = std::make_shared<RecordingChannel>();
  ASSERT_TRUE(attach(**second, uuid, whole).ok());
  EXPECT_TRUE(wait_for([&] { return before + rest->text() == whole->text(); }, 10s))
      << "page: " << before << rest->text() << "\nring: " << whole->text();
  EXPECT_EQ(occurrences(whole->text(), "late-42"), 1u);

  // The write role follows the device, not the connection: the second
  // connection took it over from the first, which still holds the session.
  const auto second_sink = (*second)->own_sink_id();
  ASSERT_TRUE(second_sink);
  const std::string taken = "{\"uuid\":" + json::write(uuid) + ",\"writer\":" + std::to_string(*second_sink) +
                            ",\"self\":" + std::to_string(*second_sink) + "}";
  EXPECT_TRUE(second_events->events.wait_for([&](const std::vector<Event>& all) {
    return std::any_of(all.begin(), all.end(), [&](const Event& e) { return e.name == "pty:writer" && e.payload == taken; });
  })) << "no writer change to the second connection";
  type_on(**second, uuid, "echo two-$((3+4))\n");
  EXPECT_TRUE(whole->wait_text("two-7", 15s)) << whole->text();
  // The first connection's input is now dropped.
  EXPECT_EQ(type(uuid, "echo one-$((5+5))\n"), "json: null");
  EXPECT_EQ(app->call("pty_list"), "json: [" + json::write(uuid) + "]");

  // Another device, paired and attached, does not take the role the first
  // device holds, and its input is dropped too.
  OtherDevice other(rig.relay.port());
  ASSERT_TRUE(other.pair(rig.node_id(), rig.issue_token()).ok());
  auto foreign = other.connect(rig.node_id(), std::make_shared<RecordingSink>());
  ASSERT_TRUE(foreign.ok()) << foreign.error();
  auto foreign_screen = std::make_shared<RecordingChannel>();
  ASSERT_TRUE(attach(**foreign, uuid, foreign_screen).ok());
  type_on(**foreign, uuid, "echo bee-$((2+2))\n");
  type_on(**second, uuid, "echo three-$((4+4))\n");
  ASSERT_TRUE(whole->wait_text("three-8", 15s)) << whole->text();
  EXPECT_TRUE(foreign_screen->wait_text("three-8", 15s)) << foreign_screen->text();
  EXPECT_EQ(occurrences(whole->text(), "one-"), 0u) << whole->text();
  EXPECT_EQ(occurrences(whole->text(), "bee-"), 0u) << whole->text();
  (*foreign)->close_connection();
  (*second)->close_connection();
}

// A file of several chunks goes to the node as the page pushes it, and comes
// back pulled over channels of its own, each answer saying how many bytes
// its channel got and whether the end was reached.
TEST_F(AppFlows, AFilePushedToTheNodeComesBackOverChannelsByteForByte) {
  node = app->pair(rig.issue_token());
  ASSERT_FALSE(node.empty());
  constexpr std::size_t kChunk = 262144;
  std::string data(2 * kChunk + 1000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 251) % 256);
  const auto target = rig.node_home.path() / "from the app.bin";
  std::string encoded;
  for (char c : target.string())
    encoded += c == '/' ? std::string("%2F") : c == ' ' ? std::string("%20") : std::string(1, c);
  for (std::size_t at = 0; at < data.size(); at += kChunk) {
    std::string answer = app->dispatch->raw("fs_push_file", data.substr(at, kChunk),
                                            {{"path", encoded}, {"offset", std::to_string(at)}, {"node-id", node}});
    ASSERT_EQ(answer.rfind("json: {\"id\":", 0), 0u) << answer;
  }
  EXPECT_TRUE(read_text(target) == data) << "the node's file differs from what was pushed";

  auto pull = [&](std::uint64_t offset, std::uint32_t channel) {
    return app->call("fs_pull_file", "{\"path\":" + json::write(target.string()) +
                                         ",\"offset\":" + std::to_string(offset) +
                                         ",\"len\":262144,\"onData\":\"__CHANNEL__:" + std::to_string(channel) + "\"," +
                                         node_arg() + "}");
  };
  EXPECT_EQ(pull(0, 20), "json: {\"eof\":false,\"length\":262144}");
  EXPECT_EQ(pull(kChunk, 21), "json: {\"eof\":false,\"length\":262144}");
  EXPECT_EQ(pull(2 * kChunk, 22), "json: {\"eof\":true,\"length\":1000}");
  // The answer goes out once its channel has the bytes.
  EXPECT_TRUE(app->channel(20)->text() + app->channel(21)->text() + app->channel(22)->text() == data)
      << "the pulled bytes differ from the file";
  EXPECT_EQ(pull(data.size(), 23), "json: {\"eof\":true,\"length\":0}");
  EXPECT_EQ(app->channel(23)->text(), "");
}

// A terminal on a node without a client names the node as the page does
// (its configured name, else its id) and says why; no shell starts here.
TEST_F(AppFlows, ATerminalOnANodeThatCannotBeReachedNamesItAndSaysWhy) {
  // A paired-looking node that never logs in to the relay.
  const std::string stranger = remote::endpoint_id_text(remote::DeviceKey::generate().public_key());
  json::Value added = app->value("config_add_node", R"({"name":"far box","endpointId":)" + json::write(stranger) +
                                                        R"(,"relayUrl":)" + json::write(rig.relay_url()) +
                                                        R"(,"insecureRelay":true})");
  const json::Value* id = added.as_object() ? added.as_object()->find("id") : nullptr;
  ASSERT_TRUE(id && id->as_string());
  const std::string far = *id->as_string();

  auto spawned = app->spawn(1, "\"uuid\":" + json::write(new_uuid_v7()) + ",\"nodeId\":" + json::write(far));
  ASSERT_FALSE(spawned.ok());
  const std::string named = "node far box cannot be reached: ";
  EXPECT_EQ(spawned.error().rfind(named, 0), 0u) << spawned.error();
  EXPECT_GT(spawned.error().size(), named.size()) << spawned.error();
  EXPECT_NE(app->status_of(far), "online");

  auto unknown = app->spawn(2, "\"uuid\":" + json::write(new_uuid_v7()) + ",\"nodeId\":\"no-such-node\"");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "node no-such-node cannot be reached: it is not a paired remote node");
  EXPECT_EQ(app->call("pty_list"), "json: []");
}

TEST_F(AppFlows, TheNodeStatusFollowsTheNodeProcess) {
  node = app->pair(rig.issue_token());
  ASSERT_FALSE(node.empty());
  const std::string old_session = new_uuid_v7();
  ASSERT_TRUE(app->spawn(1, "\"uuid\":" + json::write(old_session) + "," + node_arg()).ok());
  EXPECT_EQ(app->status_of(node), "online");
  EXPECT_EQ(app->call("pty_list"), "json: [" + json::write(old_session) + "]");

  // The bound is generous: a dead peer may be noticed only at the
  // overlay's idle limit.
  rig.kill_node();
  ASSERT_TRUE(app->wait_status(node, "reconnecting", 60s)) << app->status_of(node);
  rig.start_node();
  ASSERT_TRUE(app->wait_status(node, "online", 30s)) << app->status_of(node);

  // The sessions are the new process's: none, then the one spawned now.
  EXPECT_EQ(app->call("pty_list"), "json: []");
  const std::string new_session = new_uuid_v7();
  ASSERT_TRUE(app->spawn(2, "\"uuid\":" + json::write(new_session) + "," + node_arg()).ok());
  EXPECT_EQ(app->call("pty_list"), "json: [" + json::write(new_session) + "]");

  // The trail as the page saw it, repeats folded (a node's first status,
  // connecting, is held without an event).
  std::vector<std::string> trail;
  for (const auto& status : app->trail_of(node))
    if (trail.empty() || trail.back() != status) trail.push_back(status);
  const std::vector<std::string> expected{"online", "offline", "reconnecting", "online"};
  EXPECT_EQ(trail, expected);
}

}  // namespace
}  // namespace quarn::test
