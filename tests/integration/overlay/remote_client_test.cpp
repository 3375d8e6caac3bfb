// The daemon client over an overlay stream: connect_remote dials a node
// through a real relay and greets it; the node here answers with the
// protocol's own frames.

#include <gtest/gtest.h>

#include <thread>

#include "protocol/frame_codec.h"
#include "remote/connect/remote_connect.h"
#include "remote/link_stream.h"
#include "support/recording_front_end.h"
#include "support/relay_process.h"
#include "support/scoped_env.h"

namespace quarn::remote {
namespace {

using namespace std::chrono_literals;
using protocol::FrameTag;

// Answers every Hello with a HelloOk of the given protocol version.
class FakeNode {
 public:
  // The key member is initialised before this body runs, so bind already gets the node's final
  // identity. A failed bind is recorded as a test failure and leaves endpoint null, which is why
  // the tests assert on node.endpoint before they use it.
  FakeNode(const test::RelayProcess& relay, int proto) : proto_(proto) {
    EndpointOptions options;
    options.relay_host = "127.0.0.1";
    options.relay_port = static_cast<std::uint16_t>(relay.port());
    options.insecure_relay = true;
    options.udp_host = "127.0.0.1";
    auto bound = Endpoint::bind(key, options);
    EXPECT_TRUE(bound.ok()) << (bound ? "" : bound.error());
    if (bound) endpoint = *bound;
  }
  ~FakeNode() {
    // Joining here, in the destructor's body, keeps endpoint, link and writer_ alive for as long
    // as the thread uses them; destroying a joinable std::thread would also end the process. The
    // thread finishes when accept yields no link or when read_frame gets no further frame.
    if (server_.joinable()) server_.join();
  }
  // Serves the next connection on a thread; returns its link once accepted.
  void serve() {
    // Call this at most once per node: assigning to server_ while it still holds a joinable thread
    // terminates the process. The endpoint must be bound, as the thread dereferences it without a
    // check.
    server_ = std::thread([this] {
      link = endpoint->accept(15s);
      if (!link) return;
      accepted = true;
      LinkReader reader(link);
      for (;;) {
        auto frame = protocol::read_frame(reader);
        if (!frame) return;
        // Other frames are read and dropped, so the client may send what it likes before or after
        // its Hello without ending the loop.
        if (frame->tag != FrameTag::Hello) continue;
        // With proto_ 2 the text starts {"id":1,"proto":2,"daemonPid":4242. The pid is the value
        // the first test expects back from daemon_pid(), which proves that the reply was parsed.
        std::string ok = R"({"id":1,"proto":)" + std::to_string(proto_) +
                         R"(,"daemonPid":4242,"sessionCount":0,"epoch":"ep","sinkId":3})";
        if (!protocol::write_frame(*link_writer(), FrameTag::HelloOk,
                                   {reinterpret_cast<const std::uint8_t*>(ok.data()), ok.size()}))
          return;
      }
    });
  }
  std::string id_text() const { return endpoint_id_text(key.public_key()); }

  DeviceKey key = DeviceKey::generate();
  std::shared_ptr<Endpoint> endpoint;
  std::shared_ptr<Link> link;
  std::atomic<bool> accepted{false};

 private:
  // Writes straight to the link; the node keeps its end open itself.
  struct Writer final : protocol::OutputStream {
    std::shared_ptr<Link> link;
    protocol::IoStatus write_all(std::span<const std::uint8_t> b) override { return link->write_all(b); }
    // Nothing is buffered in this class, since write_all hands its bytes straight to the link, so
    // there is nothing to flush.
    protocol::IoStatus flush() override { return {}; }
  };
  Writer* link_writer() {
    // The link exists only after accept, long after writer_ was constructed, so it is filled in at
    // the time of use.
    writer_.link = link;
    return &writer_;
  }
  int proto_;
  Writer writer_;
  std::thread server_;
};

class RemoteClient : public ::testing::Test {
 protected:
  test::TempDir home{"quarn-remote"};
  test::ScopedEnv env;
  test::RelayProcess relay;
  // Whatever the code under test looks up through this variable lands in the test's own directory
  // and not in the user's real home.
  void SetUp() override { env.set("USERPROFILE", home.str()); }
  // An empty id_text stands for the node's own id; a test passes another text to try a padded or
  // damaged one. The URL has a space at each end on purpose, so each successful dial also shows
  // that surrounding blanks are accepted.
  RemoteTarget target_for(const FakeNode& node, std::string id_text = {}) {
    return {id_text.empty() ? node.id_text() : id_text,
            " https://127.0.0.1:" + std::to_string(relay.port()) + " ", true};
  }
};

TEST_F(RemoteClient, HelloCrossesTheOverlayAndTheNodesCloseIsNoticed) {
  FakeNode node(relay, 1);
  ASSERT_TRUE(node.endpoint);
  node.serve();
  auto sink = std::make_shared<test::RecordingSink>();
  OverlayConnector connector;
  auto client = connector.connect_remote(sink, 77, target_for(node, "  " + node.id_text() + "\n"));
  ASSERT_TRUE(client.ok()) << client.error().text;
  EXPECT_EQ((*client)->daemon_pid(), 4242u);
  EXPECT_FALSE((*client)->is_closed());
  // The device key was created for the dial, and the node saw it.
  auto key = load_device_key();
  ASSERT_TRUE(key.ok());
  // Reading node.link from this thread is in order here: the node sends HelloOk only after accept
  // has set the link, and connect_remote has already returned with that answer.
  EXPECT_EQ(node.link->peer(), key->public_key());

  node.link->close();
  // The close has to cross the overlay before the client can notice it, hence a wait and not a
  // single check.
  EXPECT_TRUE(test::wait_for([&] { return (*client)->is_closed(); }, 5s));
}

TEST_F(RemoteClient, OwnCloseLeavesTheClosedFlagDown) {
  FakeNode node(relay, 1);
  ASSERT_TRUE(node.endpoint);
  node.serve();
  auto client = connect_remote(std::make_shared<test::RecordingSink>(), 1, target_for(node));
  ASSERT_TRUE(client.ok()) << client.error().text;
  (*client)->close_connection();
  // Waiting until the node sees the close comes first, so that the next check looks at the flag
  // after the close has taken effect. The flag must stay down because the client ended the
  // connection itself; the test above covers the close from the other end, which raises it.
  EXPECT_TRUE(test::wait_for([&] { return node.link && node.link->closed(); }, 5s));
  EXPECT_FALSE((*client)->is_closed());
}

TEST_F(RemoteClient, FailuresCarryTheirTextsAndKinds) {
  // This node answers with protocol 2, while the tests that connect successfully use 1. The dial
  // and the exchange of frames work, and only the version comparison fails.
  FakeNode skewed(relay, 2);
  ASSERT_TRUE(skewed.endpoint);
  skewed.serve();
  auto old = connect_remote(std::make_shared<test::RecordingSink>(), 1, target_for(skewed));
  ASSERT_FALSE(old.ok());
  EXPECT_EQ(old.error().kind, client::ConnectFailureKind::versionSkewed);
  EXPECT_NE(old.error().text.find("!= app proto"), std::string::npos) << old.error().text;

  FakeNode refusing(relay, 1);
  ASSERT_TRUE(refusing.endpoint);
  // No serve() is needed for this node: admission turns down every key, so the dial fails without
  // anybody accepting it.
  refusing.endpoint->set_admission([](const EndpointId&) { return false; });
  auto refused = connect_remote(std::make_shared<test::RecordingSink>(), 1, target_for(refusing));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, client::ConnectFailureKind::unauthorized);
  // rfind with position 0 can match only at the very start, so this tests for a prefix and leaves
  // the rest of the text, the underlying cause, open.
  EXPECT_EQ(refused.error().text.rfind("connect failed (worker rejected key or unreachable): ", 0), 0u)
      << refused.error().text;

  // Dropping the first character makes the id one character too short, which has to be reported as
  // a length error.
  auto short_id = connect_remote(std::make_shared<test::RecordingSink>(), 1,
                                 target_for(refusing, refusing.id_text().substr(1)));
  ASSERT_FALSE(short_id.ok());
  EXPECT_EQ(short_id.error().text, "bad worker EndpointId: invalid length");
  EXPECT_EQ(short_id.error().kind, client::ConnectFailureKind::retryable);

  // The id is valid but belongs to the node that refuses everyone, so a dial would end as
  // unauthorized. The expected text shows that the URL is what gets reported.
  RemoteTarget no_url = target_for(refusing);
  no_url.relayUrl = "not a url";
  auto bad_url = connect_remote(std::make_shared<test::RecordingSink>(), 1, no_url);
  ASSERT_FALSE(bad_url.ok());
  EXPECT_EQ(bad_url.error().text.rfind("bad relay url: ", 0), 0u) << bad_url.error().text;
}

TEST(RelayUrl, EnvironmentOverridesWhenItHoldsText) {
  test::ScopedEnv env;
  // An unset, an empty and an all-blank variable count alike as no override. Real text wins, with
  // its outer spaces and tabs trimmed but its port and trailing slash kept.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, kBuiltInRelayUrl},
      {"", kBuiltInRelayUrl},
      {"   ", kBuiltInRelayUrl},
      {"  https://r.example:7/ \t", "https://r.example:7/"},
  };
  for (const auto& [value, expected] : cases) {
    env.set(kRelayUrlVariable, value);
    EXPECT_EQ(relay_url(), expected) << value.value_or("(unset)");
  }
  // Parsing normalises: scheme and host become lower case, a missing path becomes "/", and a
  // missing port becomes 443, the default for https.
  auto address = parse_relay_url("HTTPS://Relay.Example");
  ASSERT_TRUE(address.ok());
  EXPECT_EQ(address->serialised, "https://relay.example/");
  EXPECT_EQ(address->host, "relay.example");
  EXPECT_EQ(address->port, 443);
  EXPECT_FALSE(parse_relay_url("quic://relay.example/").ok());
}

}  // namespace
}  // namespace quarn::remote
