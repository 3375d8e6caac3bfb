#include "relay/relay_server.h"

#include <gnutls/gnutls.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/descriptor_limit.h"
#include "platform/thread.h"
#include "relay/relay_certificate.h"
#include "relay/relay_hub.h"
#include "relay/relay_session.h"

namespace quarn::relay {
namespace {

namespace wire = remote::relay_wire;
using Clock = std::chrono::steady_clock;

// Descriptors kept for the relay's own sockets, its files and a refused
// connection's brief accept.
constexpr std::size_t kReservedDescriptors = 64;
// While accepting fails for want of descriptors or memory, accepting pauses
// this long, doubling up to the cap, so a full table is not a busy loop.
constexpr auto kFirstAcceptPause = std::chrono::milliseconds(50);
constexpr auto kMaxAcceptPause = std::chrono::seconds(1);
// Draws of a free port before the relay gives up finding one free for both
// TCP and UDP.
constexpr int kFreePortTries = 64;

LimitSettings limits_for(std::size_t descriptors) {
  LimitSettings limits;
  limits.total = descriptors > kReservedDescriptors + 16 ? descriptors - kReservedDescriptors : 16;
  limits.pending = std::min(limits.pending, std::max<std::size_t>(limits.total / 2, 1));
  return limits;
}

bool out_of_resources(const asio::error_code& ec) {
  int code = ec.value();
  return ec.category() == asio::system_category() &&
         (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM);
}

void say(const std::string& text) {
  std::fprintf(stderr, "quarn-relay: %s\n", text.c_str());
  std::fflush(stderr);
}

// The pool's threads: the relay's work is I/O and TLS, a few cores at most.
unsigned pool_size() { return std::clamp(std::thread::hardware_concurrency(), 2u, 4u); }

class Relay {
 public:
  explicit Relay(const RelayOptions& options) : options_(options) {}

  Status serve(void (*ready)(std::uint16_t)) {
    gnutls_certificate_allocate_credentials(&credentials_);
    QUARN_TRY(load_relay_certificate(credentials_, options_.cert_path, options_.key_path));
    hub_ = std::make_unique<RelayHub>(credentials_, limits_for(platform::raise_descriptor_limit()),
                                      options_.queue_limit);
    asio::error_code ec;
    auto address = asio::ip::make_address(options_.host, ec);
    if (ec) return fail("bad listen address " + options_.host + ": " + ec.message());
    auto bound = bind_both(address);
    if (!bound) return fail(std::move(bound).error());
    const std::uint16_t port = *bound;

    accept_next();
    receive_udp();
    sweep_idle();
    for (unsigned i = 1; i < pool_size(); ++i) {
      auto thread = platform::start_thread("quarn-relay-io", "relay", [this] { io_.run(); });
      if (!thread) return fail(thread.error());
      thread->detach();
    }
    ready(port);
    io_.run();
    return fail("the relay's event loop ended");
  }

 private:
  // The listening TCP socket and the UDP one on the same number. A free
  // TCP port may be taken for UDP (the machine's QUIC endpoints draw from
  // the same ephemeral range), so any free port is drawn again then; the
  // TCP ports drawn in vain stay bound until the end, so no draw can hand
  // one back.
  Result<std::uint16_t> bind_both(const asio::ip::address& address) {
    const int tries = options_.port == 0 ? kFreePortTries : 1;
    std::vector<asio::ip::tcp::acceptor> taken;
    for (int attempt = 1;; ++attempt) {
      asio::error_code ec;
      asio::ip::tcp::endpoint where(address, options_.port);
      acceptor_.open(where.protocol(), ec);
      if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
      if (!ec) acceptor_.bind(where, ec);
      if (ec) return fail("listen on " + options_.host + ": " + ec.message());
      std::uint16_t port = acceptor_.local_endpoint().port();
      udp_.open(address.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), ec);
      if (!ec) udp_.bind({address, port}, ec);
      if (!ec) {
        acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) return fail("listen on " + options_.host + ": " + ec.message());
        return port;
      }
      asio::error_code ignored;
      udp_.close(ignored);
      if (ec != asio::error::address_in_use || attempt >= tries) {
        acceptor_.close(ignored);
        return fail("bind udp port " + std::to_string(port) + ": " + ec.message());
      }
      taken.push_back(std::move(acceptor_));
    }
  }

  void accept_next() {
    acceptor_.async_accept([this](asio::error_code ec, asio::ip::tcp::socket socket) {
      if (ec) {
        if (!out_of_resources(ec)) return accept_next();
        // The operator hears once that the relay is short, not at every pause.
        if (accept_pause_ == Clock::duration::zero())
          say("cannot accept connections (" + ec.message() + "); trying again in pauses of up to " +
              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(kMaxAcceptPause).count()) + " ms");
        accept_pause_ = std::min<Clock::duration>(
            accept_pause_ == Clock::duration::zero() ? kFirstAcceptPause : accept_pause_ * 2, kMaxAcceptPause);
        accept_timer_.expires_after(accept_pause_);
        accept_timer_.async_wait([this](asio::error_code) { accept_next(); });
        return;
      }
      if (accept_pause_ != Clock::duration::zero()) say("accepting connections again");
      accept_pause_ = Clock::duration::zero();
      take(std::move(socket));
      accept_next();
    });
  }

  void take(asio::ip::tcp::socket socket) {
    asio::error_code ec;
    auto from = socket.remote_endpoint(ec);
    if (ec) return;
    auto session = std::make_shared<RelaySession>(*hub_, std::move(socket), next_id_++);
    // A refused connection is closed at once, before any TLS.
    if (hub_->admit(session, source_of(from.address()))) session->start();
  }

  void receive_udp() {
    udp_.async_receive_from(asio::buffer(datagram_), datagram_from_, [this](asio::error_code ec, std::size_t got) {
      if (!ec) observe(got);
      receive_udp();
    });
  }

  // A datagram carrying an endpoint's token is answered, over its TLS link,
  // with the address it came from.
  void observe(std::size_t got) {
    constexpr std::size_t magic = sizeof wire::kObserveMagic;
    if (got != magic + wire::kTokenSize || std::memcmp(datagram_.data(), wire::kObserveMagic, magic) != 0) return;
    AddressToken token;
    std::copy_n(datagram_.begin() + magic, token.size(), token.begin());
    auto owner = hub_->find_token(token);
    if (!owner) return;
    const auto& address = datagram_from_.address();
    std::string text = (address.is_v6() ? "[" + address.to_string() + "]" : address.to_string()) + ":" +
                       std::to_string(datagram_from_.port());
    std::vector<std::uint8_t> out;
    wire::append(out, wire::Type::observed, {}, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    (void)owner->deliver(std::move(out), 0);
  }

  void sweep_idle() {
    sweep_timer_.expires_after(std::min<std::chrono::milliseconds>(options_.idle_limit / 4, std::chrono::seconds(1)));
    sweep_timer_.async_wait([this](asio::error_code ec) {
      if (ec) return;
      hub_->close_silent(Clock::now() - options_.idle_limit);
      sweep_idle();
    });
  }

  RelayOptions options_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  asio::ip::tcp::acceptor acceptor_{io_};
  asio::steady_timer accept_timer_{io_};
  Clock::duration accept_pause_{};
  asio::ip::udp::socket udp_{io_};
  std::array<std::uint8_t, 256> datagram_{};
  asio::ip::udp::endpoint datagram_from_;
  asio::steady_timer sweep_timer_{io_};
  gnutls_certificate_credentials_t credentials_ = nullptr;
  std::unique_ptr<RelayHub> hub_;
  ConnectionLimits::Id next_id_ = 1;
};

}  // namespace

Status run_relay(const RelayOptions& options, void (*ready)(std::uint16_t)) {
  // The relay lives for the whole process; its threads hold it.
  auto* relay = new Relay(options);
  return relay->serve(ready);
}

}  // namespace quarn::relay
