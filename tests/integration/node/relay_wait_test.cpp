// quarnd and a relay that is not there yet, one that refuses it with an
// endless reason, and one that drops every link right after the login: the
// node waits and says so in short, plain lines, and comes ever more rarely
// to a relay that keeps turning it away.

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <cstdio>
#include <thread>

#include "integration/node/node_rig.h"
#include "relay/relay_certificate.h"
#include "remote/relay_wire.h"
#include "remote/tls_channel.h"

namespace quarn::test {
namespace {

using Clock = std::chrono::steady_clock;
namespace wire = remote::relay_wire;

// A relay of the test's own making: TLS with a fresh certificate, then the
// answer the test chose to every login.
class FakeRelay {
 public:
  enum class Answer { refuse, drop_after_login };
  FakeRelay(Answer answer, std::string reason = {}) : answer_(answer), reason_(std::move(reason)) {
    gnutls_certificate_allocate_credentials(&credentials_);
    EXPECT_TRUE(relay::load_relay_certificate(credentials_, "", "").ok());
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeRelay() {
    // A blocked accept wakes for a connection, not for a close.
    stopping_ = true;
    asio::ip::tcp::socket wake(io_);
    asio::error_code ec;
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
    gnutls_certificate_free_credentials(credentials_);
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  std::vector<Clock::time_point> logins() {
    std::lock_guard lock(mutex_);
    return logins_;
  }

 private:
  void serve() {
    for (;;) {
      asio::ip::tcp::socket socket(io_);
      asio::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      gnutls_session_t session = nullptr;
      gnutls_init(&session, GNUTLS_SERVER);
      gnutls_priority_set_direct(session, remote::kTlsPriorities, nullptr);
      gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials_);
      gnutls_handshake_set_timeout(session, 5000);
      gnutls_record_set_timeout(session, 5000);
      auto channel = remote::TlsChannel::handshake(session, std::move(socket));
      if (!channel) continue;
      auto login = (*channel)->read_message();
      if (!login || login->type != wire::Type::login) continue;
      {
        std::lock_guard lock(mutex_);
        logins_.push_back(Clock::now());
      }
      std::vector<std::uint8_t> out;
      if (answer_ == Answer::refuse) {
        wire::append(out, wire::Type::login_failed, {},
                     {reinterpret_cast<const std::uint8_t*>(reason_.data()), reason_.size()});
      } else {
        std::vector<std::uint8_t> token(wire::kTokenSize, 7);
        wire::append(out, wire::Type::login_ok, token);
      }
      (void)(*channel)->write(out);
      // The channel ends here: a refusal's end, or the drop right after a login.
    }
  }

  Answer answer_;
  std::string reason_;
  gnutls_certificate_credentials_t credentials_ = nullptr;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<Clock::time_point> logins_;
  std::thread thread_;
};

std::unique_ptr<ChildProcess> start_quarnd(NodeRig& rig, int relay_port) {
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{quarnd_bin(), "--relay", "https://127.0.0.1:" + std::to_string(relay_port) + "/",
                               "--insecure-relay"},
      rig.node_env(), rig.node_home.path(), rig.node_home.path());
}

bool has_control_characters(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && c != '\n') || b == 0x7F;
  });
}

TEST(QuarndRelay, TheNodeWaitsForARelayThatIsNotThereYet) {
  NodeRig rig;
  int port;
  {
    RelayProcess gone;
    port = gone.port();
  }
  auto node = start_quarnd(rig, port);
  ASSERT_TRUE(wait_for([&] { return node->err().find("cannot serve through") != std::string::npos; }, 20s))
      << node->err();
  EXPECT_TRUE(node->running());
  EXPECT_EQ(node->err().find("serving through"), std::string::npos) << node->err();
  RelayProcess relay({}, "127.0.0.1:" + std::to_string(port));
  ASSERT_EQ(relay.port(), port) << relay.process().err();
  EXPECT_TRUE(wait_for([&] { return node->err().find("serving through") != std::string::npos; }, 30s)) << node->err();
}

TEST(QuarndRelay, ARefusalIsPrintedShortAndOnOneLine) {
  // Sixty thousand characters of reason, with line breaks and terminal
  // escapes among them.
  std::string reason;
  while (reason.size() < 60'000) reason += "go away\n\x1b[2J\x1b]0;owned\x07 ";
  FakeRelay relay(FakeRelay::Answer::refuse, reason);
  NodeRig rig;
  auto node = start_quarnd(rig, relay.port());
  ASSERT_TRUE(wait_for([&] { return relay.logins().size() >= 2; }, 20s));
  ASSERT_TRUE(wait_for([&] { return node->err().find("refused the login") != std::string::npos; }, 10s));
  EXPECT_TRUE(node->running());
  std::string err = node->err();
  EXPECT_LT(err.size(), 2000u) << err.size() << " bytes on standard error";
  EXPECT_FALSE(has_control_characters(err)) << err;
  EXPECT_NE(err.find("go away\\x0a\\x1b[2J"), std::string::npos) << err;
}

TEST(QuarndRelay, ARelayThatDropsEveryLinkIsLoggedInToEverMoreRarely) {
  FakeRelay relay(FakeRelay::Answer::drop_after_login);
  NodeRig rig;
  auto node = start_quarnd(rig, relay.port());
  ASSERT_TRUE(wait_for([&] { return node->err().find("serving through") != std::string::npos; }, 20s))
      << node->err();
  // The waits after each dropped link double from a second: four logins
  // take at least 1 + 2 + 4 seconds, less a fifth for the spread.
  ASSERT_TRUE(wait_for([&] { return relay.logins().size() >= 4; }, 30s)) << node->err();
  auto logins = relay.logins();
  std::string waits;
  for (std::size_t i = 1; i < logins.size(); ++i) {
    char wait[32];
    std::snprintf(wait, sizeof wait, " %.2f", std::chrono::duration<double>(logins[i] - logins[i - 1]).count());
    waits += wait;
  }
  std::printf("seconds between logins at a relay that drops every link:%s\n", waits.c_str());
  double first_four = std::chrono::duration<double>(logins[3] - logins[0]).count();
  EXPECT_GT(first_four, 0.8 * 7) << "four logins in " << first_four << " s";
  EXPECT_TRUE(node->running());
  EXPECT_NE(node->err().find("lost the relay"), std::string::npos) << node->err();
}

}  // namespace
}  // namespace quarn::test
