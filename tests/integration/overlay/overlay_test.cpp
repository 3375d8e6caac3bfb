#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <csignal>
#include <thread>

#include "remote/overlay_endpoint.h"
#include "support/loopback_endpoint.h"
#include "support/read_exactly.h"
#include "support/relay_process.h"

namespace quarn::remote {
namespace {

using namespace std::chrono_literals;

EndpointOptions options_for(const test::RelayProcess& relay, bool direct) {
  return test::loopback_endpoint(relay.port(), direct);
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

TEST(Overlay, TwoEndpointsTalkThroughTheRelay) {
  test::RelayProcess relay;
  ASSERT_NE(relay.port(), 0) << relay.process().err();
  auto node_key = DeviceKey::generate();
  auto app_key = DeviceKey::generate();
  auto node = Endpoint::bind(node_key, options_for(relay, false));
  ASSERT_TRUE(node.ok()) << node.error();
  auto app = Endpoint::bind(app_key, options_for(relay, false));
  ASSERT_TRUE(app.ok()) << app.error();

  auto link = (*app)->dial(node_key.public_key(), 15s);
  ASSERT_TRUE(link.ok()) << link.error().text;
  auto msg = bytes_of("hello node");
  ASSERT_TRUE((*link)->write_all(msg).ok());
  auto served = (*node)->accept(5s);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->peer(), app_key.public_key());
  EXPECT_EQ(test::read_exactly(*served, msg.size()), "hello node");

  std::string big(3 * 1024 * 1024 + 17, 'x');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1000);
  std::thread writer([&] { ASSERT_TRUE(served->write_all(bytes_of(big)).ok()); });
  EXPECT_EQ(test::read_exactly(**link, big.size()), big);
  writer.join();
  EXPECT_EQ((*link)->path_info().kind, PathKind::relay);
}


// Two endpoints on one relay, the node accepting.
struct Pair {
  test::RelayProcess relay;
  DeviceKey node_key = DeviceKey::generate();
  DeviceKey app_key = DeviceKey::generate();
  std::shared_ptr<Endpoint> node, app;
  const bool direct;
  explicit Pair(bool direct_paths, int node_loses_closes = 0) : direct(direct_paths) {
    EXPECT_NE(relay.port(), 0) << "the relay did not serve: " << relay.process().err();
    bind_node(node_loses_closes);
    auto a = Endpoint::bind(app_key, options_for(relay, direct));
    EXPECT_TRUE(a.ok()) << a.error();
    if (a) app = *a;
  }
  // A node process that starts (again) with the same key.
  void bind_node(int loses_closes) {
    auto options = options_for(relay, direct);
    options.lose_close_packets = loses_closes;
    auto n = Endpoint::bind(node_key, options);
    EXPECT_TRUE(n.ok()) << n.error();
    node = n ? *n : nullptr;
  }
  // A dialled link with its served end, once a first byte went through.
  std::pair<std::shared_ptr<Link>, std::shared_ptr<Link>> connect() {
    auto link = app->dial(node_key.public_key(), 10s);
    EXPECT_TRUE(link.ok()) << link.error().text;
    if (!link) return {};
    EXPECT_TRUE((*link)->write_all(bytes_of("x")).ok());
    auto served = node->accept(5s);
    EXPECT_TRUE(served);
    if (served) {
      EXPECT_EQ(test::read_exactly(*served, 1), "x");
    }
    return {*link, served};
  }
};

// What the end that did not close sees, once it has noticed.
struct Noticed {
  std::string read;           // every byte, up to a clean end
  std::string read_error;     // set when the reading ended in an error
  std::string write_error;
};

// Reads `other` to its end, then waits for it to count as closed.
Noticed notice_end(Link& other, std::atomic<bool>& closed_seen, std::chrono::milliseconds limit) {
  Noticed seen;
  std::vector<std::uint8_t> buffer(4096);
  for (;;) {
    auto got = other.read_some(buffer);
    if (!got) {
      seen.read_error = got.error().message;
      break;
    }
    if (*got == 0) break;
    seen.read.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
  }
  EXPECT_TRUE(test::wait_for([&] { return closed_seen.load(); }, limit));
  EXPECT_TRUE(other.closed());
  auto late = other.write_all(bytes_of("late"));
  if (!late) seen.write_error = late.error().message;
  return seen;
}

TEST(Overlay, DialsThatMustFailFailWithTheirKind) {
  Pair pair(false);
  ASSERT_TRUE(pair.node && pair.app);
  auto stranger = DeviceKey::generate();
  struct Case {
    const char* name;
    std::function<Result<std::shared_ptr<Link>, DialError>()> dial;
    DialFailure kind;
    std::string text_part;
  };
  std::vector<Case> cases = {
      {"the node holds another key than the one demanded",
       [&] { return pair.app->dial_pinned(pair.node_key.public_key(), stranger.public_key(), 10s, {}); },
       DialFailure::retryable, "is not the endpoint id dialled"},
      {"another application protocol",
       [&] { return pair.app->dial(pair.node_key.public_key(), 10s, "quarn/term/9"); },
       DialFailure::version_skew, "does not speak quarn/term/9"},
      {"nobody holds the key", [&] { return pair.app->dial(stranger.public_key(), 1500ms); },
       DialFailure::retryable, "remote dial timed out"},
  };
  for (auto& c : cases) {
    auto link = c.dial();
    ASSERT_FALSE(link.ok()) << c.name;
    EXPECT_EQ(link.error().kind, c.kind) << c.name << ": " << link.error().text;
    EXPECT_NE(link.error().text.find(c.text_part), std::string::npos) << c.name << ": " << link.error().text;
  }
  // None of them reached the node's application side.
  EXPECT_EQ(pair.node->accept(300ms), nullptr);

  // A node that refuses this device's key: the dial is unauthorized, and
  // the node never hands out the connection.
  pair.node->set_admission([&](const EndpointId& id) { return id != pair.app_key.public_key(); });
  auto refused = pair.app->dial(pair.node_key.public_key(), 10s);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, DialFailure::unauthorized) << refused.error().text;
  EXPECT_EQ(pair.node->accept(300ms), nullptr);
  pair.node->set_admission(nullptr);
  auto admitted = pair.app->dial(pair.node_key.public_key(), 10s);
  EXPECT_TRUE(admitted.ok()) << admitted.error().text;
}

TEST(Overlay, ClosingOneEndIsNoticedAtTheOther) {
  // Many closes in a row, by either end, through the relay and directly:
  // the other end reads every byte written before the close, then a clean
  // end, and counts the connection as closed.
  for (bool direct : {false, true}) {
    Pair pair(direct);
    ASSERT_TRUE(pair.node && pair.app);
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE((direct ? "direct, round " : "relay, round ") + std::to_string(round));
      auto [link, served] = pair.connect();
      ASSERT_TRUE(link && served);
      bool node_closes = round % 2 == 0;
      auto& closer = node_closes ? *served : *link;
      auto& other = node_closes ? *link : *served;
      std::atomic<bool> closed_seen{false};
      other.on_closed([&] { closed_seen = true; });
      // The last words, larger than one packet, are written just before the close.
      std::string last_words(3000 + round, static_cast<char>('a' + round));
      ASSERT_TRUE(closer.write_all(bytes_of(last_words)).ok());
      closer.close();
      EXPECT_TRUE(closer.closed());
      Noticed seen = notice_end(other, closed_seen, 5s);
      EXPECT_EQ(seen.read, last_words);
      EXPECT_EQ(seen.read_error, "");
      EXPECT_EQ(seen.write_error, "connection lost: closed by the peer");
    }
  }
}

TEST(Overlay, ALostCloseIsSentAgainToAPeerStillSending) {
  // The node's first close packet is lost; the app's next packets reach the
  // node while it still remembers the connection, and are answered with the
  // close again: the app learns of a clean close, not of a reset.
  Pair pair(false, 1);
  ASSERT_TRUE(pair.node && pair.app);
  auto [link, served] = pair.connect();
  ASSERT_TRUE(link && served);
  std::atomic<bool> closed_seen{false};
  link->on_closed([&] { closed_seen = true; });
  // The app writes a little every millisecond until a write fails.
  std::string write_error;
  std::thread writer([&, link = link] {
    std::string chunk(1000, 'w');
    auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      auto sent = link->write_all(bytes_of(chunk));
      if (!sent) {
        write_error = sent.error().message;
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  served->close();
  EXPECT_TRUE(test::wait_for([&] { return closed_seen.load(); }, 5s));
  writer.join();
  EXPECT_EQ(write_error, "connection lost: closed by the peer");
  std::uint8_t byte;
  auto got = link->read_some({&byte, 1});
  EXPECT_TRUE(got.ok() && *got == 0) << (got ? "" : got.error().message);
}

TEST(Overlay, ALostCloseToAnIdlePeerStillEndsItCleanly) {
  // The app has nothing to send when the node's only close packet is lost.
  // Its reader has the FIN that came before the close. Its last
  // acknowledgement may still meet the node's closing period and bring the
  // close again; if not, its keep-alive meets a node that has forgotten the
  // connection and resets it. Either way it ends long before the idle limit.
  Pair pair(false, 1);
  ASSERT_TRUE(pair.node && pair.app);
  auto [link, served] = pair.connect();
  ASSERT_TRUE(link && served);
  std::atomic<bool> closed_seen{false};
  link->on_closed([&] { closed_seen = true; });
  ASSERT_TRUE(served->write_all(bytes_of("bye")).ok());
  served->close();
  Noticed seen = notice_end(*link, closed_seen, kKeepAlive + 5s);
  EXPECT_EQ(seen.read, "bye");
  EXPECT_EQ(seen.read_error, "");
  EXPECT_TRUE(seen.write_error == "connection lost: reset by the peer" ||
              seen.write_error == "connection lost: closed by the peer")
      << seen.write_error;
}

TEST(Overlay, APeerThatVanishedIsResetWhenItComesBack) {
  // The node's process ends without a word (every close packet lost) and a
  // new one starts with the same key. The app's next packet reaches the new
  // one, which answers it with a stateless reset; the app stops waiting for
  // the old connection well inside the idle limit, and dials anew.
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct" : "relay");
    Pair pair(direct, 1'000'000);
    ASSERT_TRUE(pair.node && pair.app);
    auto [link, served] = pair.connect();
    ASSERT_TRUE(link && served);
    if (direct) {
      ASSERT_TRUE(test::wait_for([&, link = link] { return link->path_info().kind == PathKind::direct; }, 10s));
    }
    std::atomic<bool> closed_seen{false};
    link->on_closed([&] { closed_seen = true; });
    pair.node.reset();
    served.reset();  // its endpoint is gone: nothing more goes out
    pair.bind_node(0);
    ASSERT_TRUE(pair.node);
    auto start = std::chrono::steady_clock::now();
    // A direct path first has to be found dead, after which the relay
    // carries the packets to the new process.
    Noticed seen = notice_end(*link, closed_seen, kKeepAlive + (direct ? 10s : 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kMaxIdle / 2);
    EXPECT_EQ(seen.read_error, "connection lost: reset by the peer");
    auto again = pair.connect();
    EXPECT_TRUE(again.first && again.second);
  }
}

TEST(Overlay, RelayThatCannotBeUsedFailsWithinTheLimit) {
  auto key = DeviceKey::generate();
  // A port nobody listens on: refused at once.
  int free_port;
  {
    test::RelayProcess relay;
    free_port = relay.port();
  }
  EndpointOptions options;
  options.relay_host = "127.0.0.1";
  options.relay_port = static_cast<std::uint16_t>(free_port);
  options.insecure_relay = true;
  options.bind_limit = 3s;
  // Each failure comes from its cause, well before the bind's time limit.
  auto bind_within_limit = [&] {
    auto start = std::chrono::steady_clock::now();
    auto bound = Endpoint::bind(key, options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, options.bind_limit);
    return bound;
  };
  auto refused = bind_within_limit();
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("relay 127.0.0.1:" + std::to_string(free_port) + ": "), std::string::npos)
      << refused.error();

  // A name that cannot resolve.
  options.relay_host = "relay.invalid";
  auto unknown = bind_within_limit();
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().find("relay relay.invalid:"), std::string::npos) << unknown.error();

  // A relay whose certificate is not trusted, without the insecure flag.
  test::RelayProcess relay;
  options.relay_host = "127.0.0.1";
  options.relay_port = static_cast<std::uint16_t>(relay.port());
  options.insecure_relay = false;
  auto untrusted = bind_within_limit();
  ASSERT_FALSE(untrusted.ok());
  EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();
}

TEST(Overlay, ListenerThatNeverAnswersTimesTheBindOut) {
  // A TCP listener that accepts and never speaks TLS.
  asio::io_context io;
  asio::ip::tcp::acceptor mute(io, {asio::ip::make_address("127.0.0.1"), 0});
  EndpointOptions options;
  options.relay_host = "127.0.0.1";
  options.relay_port = mute.local_endpoint().port();
  options.insecure_relay = true;
  options.bind_limit = 800ms;
  auto start = std::chrono::steady_clock::now();
  auto bound = Endpoint::bind(DeviceKey::generate(), options);
  ASSERT_FALSE(bound.ok());
  EXPECT_EQ(bound.error(), kBindTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Overlay, ConnectionMovesToTheDirectPathAndKeepsItsStream) {
  Pair pair(true);
  ASSERT_TRUE(pair.node && pair.app);
  ASSERT_TRUE(pair.app->observed_address());
  EXPECT_EQ(pair.app->observed_address()->rfind("127.0.0.1:", 0), 0u) << *pair.app->observed_address();
  auto link = pair.app->dial(pair.node_key.public_key(), 10s);
  ASSERT_TRUE(link.ok()) << link.error().text;
  ASSERT_TRUE((*link)->write_all(bytes_of("before")).ok());
  auto served = pair.node->accept(5s);
  ASSERT_TRUE(served);
  EXPECT_EQ(test::read_exactly(*served, 6), "before");
  ASSERT_TRUE(test::wait_for([&] { return (*link)->path_info().kind == PathKind::direct; }, 10s))
      << path_kind_text((*link)->path_info().kind);
  PathInfo info = (*link)->path_info();
  EXPECT_EQ(info.ip, "127.0.0.1");
  auto node_port = pair.node->observed_address()->substr(std::string("127.0.0.1:").size());
  EXPECT_EQ(std::to_string(info.port.value_or(0)), node_port);
  EXPECT_TRUE(info.rtt_ms.has_value());
  std::string big(1024 * 1024, 'd');
  ASSERT_TRUE(served->write_all(bytes_of(big)).ok());
  EXPECT_EQ(test::read_exactly(**link, big.size()), big);
  // The node's side learns of the move from the link's packets on the new
  // path, which a busy machine may read a moment after the bytes arrived.
  EXPECT_TRUE(test::wait_for([&] { return served->path_info().kind == PathKind::direct; }, 10s))
      << path_kind_text(served->path_info().kind);
}

TEST(Overlay, RelayDropsEndpointsThatFallSilent) {
  // Endpoints ping every 10 s; a relay that gives up after 400 ms of
  // silence drops them between pings, and packets to them go nowhere.
  test::RelayProcess relay({"--idle-timeout-ms", "400"});
  auto node_key = DeviceKey::generate();
  auto node_options = options_for(relay, false);
  node_options.relay_reconnect = false;  // a dropped endpoint that stays away
  auto node = Endpoint::bind(node_key, node_options);
  ASSERT_TRUE(node.ok()) << node.error();
  std::this_thread::sleep_for(1500ms);
  auto app = Endpoint::bind(DeviceKey::generate(), options_for(relay, false));
  ASSERT_TRUE(app.ok()) << app.error();
  auto link = (*app)->dial(node_key.public_key(), 1500ms);
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().text, "remote dial timed out");
}

TEST(Overlay, EndpointsLogInAgainWhenTheRelayComesBack) {
  auto relay = std::make_unique<test::RelayProcess>();
  ASSERT_NE(relay->port(), 0) << relay->process().err();
  const int port = relay->port();
  auto node_key = DeviceKey::generate();
  auto node = Endpoint::bind(node_key, options_for(*relay, true));
  ASSERT_TRUE(node.ok()) << node.error();
  auto app = Endpoint::bind(DeviceKey::generate(), options_for(*relay, true));
  ASSERT_TRUE(app.ok()) << app.error();
  auto relayed_app = Endpoint::bind(DeviceKey::generate(), options_for(*relay, false));
  ASSERT_TRUE(relayed_app.ok()) << relayed_app.error();
  auto open_link = [&](Endpoint& from, std::chrono::milliseconds limit) {
    std::pair<std::shared_ptr<Link>, std::shared_ptr<Link>> ends;
    auto link = from.dial(node_key.public_key(), limit);
    EXPECT_TRUE(link.ok()) << link.error().text;
    if (!link) return ends;
    EXPECT_TRUE((*link)->write_all(bytes_of("x")).ok());
    auto served = (*node)->accept(5s);
    EXPECT_TRUE(served);
    if (served) {
      EXPECT_EQ(test::read_exactly(*served, 1), "x");
    }
    return std::pair{*link, served};
  };
  auto echo = [](Link& from, Link& to, const std::string& text) {
    EXPECT_TRUE(from.write_all(bytes_of(text)).ok());
    EXPECT_EQ(test::read_exactly(to, text.size()), text);
  };
  auto [direct, direct_served] = open_link(**app, 10s);
  auto [relayed, relayed_served] = open_link(**relayed_app, 10s);
  ASSERT_TRUE(direct_served && relayed_served);
  ASSERT_TRUE(test::wait_for([&] { return direct->path_info().kind == PathKind::direct; }, 10s));

  ASSERT_TRUE(relay->process().signal(SIGKILL));
  relay->process().wait();
  ASSERT_TRUE(test::wait_for([&] { return !(*app)->relay_online() && !(*node)->relay_online(); }, 5s));
  // The direct path does not need the relay; a dial, which starts on it, does.
  echo(*direct, *direct_served, "while the relay is gone");
  echo(*direct_served, *direct, "and back");
  auto lost = (*app)->dial(node_key.public_key(), 1500ms);
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().text, "remote dial timed out");

  relay = std::make_unique<test::RelayProcess>(std::vector<std::string>{},
                                               "127.0.0.1:" + std::to_string(port));
  ASSERT_EQ(relay->port(), port) << relay->process().err();
  EXPECT_TRUE(test::wait_for([&] {
    return (*app)->relay_online() && (*node)->relay_online() && (*relayed_app)->relay_online();
  }, 10s));
  // The relayed connection resends what the outage lost and goes on.
  echo(*relayed, *relayed_served, "after the relay came back");
  echo(*relayed_served, *relayed, "both ways");
  auto [fresh, fresh_served] = open_link(**app, 10s);
  ASSERT_TRUE(fresh_served);
  echo(*fresh_served, *fresh, "a new connection");
  EXPECT_FALSE(direct->closed());
}

}  // namespace
}  // namespace quarn::remote
