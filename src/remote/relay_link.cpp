// The endpoint's link to its relay: connecting and logging in, reading what
// the relay delivers, and coming back when the link drops. While the link
// is down, packets meant for the relay are lost as a network loses them:
// connections on a direct path keep going, the others resend once it is up.

#include <gnutls/crypto.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <future>

#include "remote/endpoint_core.h"
#include "remote/relay_backoff.h"

namespace quarn::remote {
namespace {

namespace wire = relay_wire;

// How long one attempt may take once the first bind is done.
constexpr auto kRetryLimit = std::chrono::seconds(5);

// Relayed bytes the I/O thread may have to handle before the reader drops
// packets that would start a connection, and before it drops everything:
// a flood through the relay then costs the reader's decryption and little
// else, while the I/O thread keeps up with the connections it has.
constexpr std::size_t kBacklogForNew = 1 << 20;
constexpr std::size_t kBacklogLimit = 4 << 20;

// A QUIC version 1 Initial: the packet a new connection starts with.
bool starts_connection(std::span<const std::uint8_t> packet) {
  return !packet.empty() && (packet[0] & 0x80) && (packet[0] & 0x30) == 0;
}

// A wait of `base` give or take a fifth, so endpoints that lost the same
// relay do not all come back in the same instant.
Clock::duration jittered(RelayBackoff::Duration base) {
  std::uint16_t random = 0;
  gnutls_rnd(GNUTLS_RND_NONCE, &random, sizeof random);
  double factor = 0.8 + 0.4 * random / 65535.0;
  return std::chrono::duration_cast<Clock::duration>(base * factor);
}

}  // namespace

Result<EndpointCore::RelayLogin, EndpointCore::RelayLoginError> EndpointCore::connect_relay(
    Clock::time_point deadline) {
  auto unreachable = [](std::string text) { return fail(RelayLoginError{std::move(text), false}); };
  auto refused = [](std::string text) { return fail(RelayLoginError{std::move(text), true}); };
  std::string where = options.relay_host + ":" + std::to_string(options.relay_port);
  asio::ip::tcp::resolver resolver(io);
  asio::error_code ec;
  auto targets = resolver.resolve(options.relay_host, std::to_string(options.relay_port), ec);
  if (ec) return unreachable("relay " + where + ": " + ec.message());
  asio::ip::tcp::socket socket(io);
  std::promise<asio::error_code> connected;
  auto outcome = connected.get_future();
  asio::async_connect(socket, targets, [&connected](asio::error_code error, const auto&) {
    connected.set_value(error);
  });
  // Checked often, so that stopping the endpoint is not held up by an attempt.
  while (outcome.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (Clock::now() < deadline && !relay_stopping()) continue;
    asio::post(io, [&socket] {
      asio::error_code ignored;
      socket.close(ignored);
    });
    outcome.wait();
    return unreachable(kBindTimedOut);
  }
  ec = outcome.get();
  if (ec) return unreachable("relay " + where + ": " + ec.message());
  socket.native_non_blocking(false, ec);
  socket.set_option(asio::ip::tcp::no_delay(true), ec);

  gnutls_session_t session = nullptr;
  gnutls_init(&session, GNUTLS_CLIENT);
  gnutls_priority_set_direct(session, kTlsPriorities, nullptr);
  if (!options.insecure_relay) {
    asio::ip::make_address(options.relay_host, ec);
    if (ec)
      gnutls_server_name_set(session, GNUTLS_NAME_DNS, options.relay_host.data(),
                             options.relay_host.size());
    gnutls_session_set_verify_cert(session, options.relay_host.c_str(), 0);
  }
  gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, relay_credentials_);
  // Rounded up and one more: a TLS time-out that strikes then is past the
  // deadline, and is reported as the bind's own time-out.
  auto left = [&] {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count() + 1;
    return static_cast<unsigned>(std::max<long long>(ms, 1));
  };
  gnutls_handshake_set_timeout(session, left());
  gnutls_record_set_timeout(session, left());
  auto made = TlsChannel::handshake(session, std::move(socket));
  if (!made && Clock::now() >= deadline) return unreachable(kBindTimedOut);
  if (!made) return unreachable("relay " + where + ": " + made.error());
  std::shared_ptr<TlsChannel> channel = std::move(*made);
  {
    // From here on, stopping the endpoint can cut the login short.
    std::lock_guard lock(relay_mutex_);
    if (relay_stopping_) return unreachable("endpoint closed");
    reader_channel_ = channel;
  }

  auto exporter = channel->login_exporter();
  if (!exporter) return refused("relay " + where + ": " + exporter.error());
  Signature signature = key.sign(wire::login_statement(*exporter));
  std::vector<std::uint8_t> login;
  std::vector<std::uint8_t> body(key.public_key().begin(), key.public_key().end());
  body.insert(body.end(), signature.begin(), signature.end());
  wire::append(login, wire::Type::login, body);
  gnutls_record_set_timeout(channel->session(), left());
  if (auto sent = channel->write(login); !sent) return refused("relay " + where + ": " + sent.error());
  auto answer = channel->read_message();
  if (!answer && Clock::now() >= deadline) return refused(kBindTimedOut);
  if (!answer) return refused("relay " + where + ": " + answer.error());
  // The relay's text is shown as it may be: short, on one line.
  if (answer->type == wire::Type::login_failed)
    return refused("relay " + where + " refused the login: " + wire::refusal_text(answer->body));
  RelayLogin logged_in{channel, {}};
  if (answer->type != wire::Type::login_ok || answer->body.size() != logged_in.token.size())
    return refused("relay " + where + ": unexpected answer to the login");
  std::copy(answer->body.begin(), answer->body.end(), logged_in.token.begin());
  gnutls_record_set_timeout(channel->session(), 0);
  return logged_in;
}

bool EndpointCore::relay_stopping() const {
  std::lock_guard lock(relay_mutex_);
  return relay_stopping_;
}

bool EndpointCore::relay_online() const {
  std::lock_guard lock(relay_mutex_);
  return relay_online_;
}

void EndpointCore::use_relay(RelayLogin login) {
  {
    std::lock_guard lock(relay_mutex_);
    relay_online_ = true;
  }
  asio::post(io, [this, login = std::move(login)] {
    relay_ = login.channel;
    relay_token_ = login.token;
    last_observe_ = {};  // the new login ties our UDP address anew
    ask_peers_to_revive();
  });
}

void EndpointCore::stop_relay() {
  std::shared_ptr<TlsChannel> channel;
  {
    std::lock_guard lock(relay_mutex_);
    relay_stopping_ = true;
    channel = reader_channel_;
  }
  relay_wake_.notify_all();
  if (channel) channel->shut_down();
}

void EndpointCore::run_relay() {
  std::shared_ptr<TlsChannel> channel;
  {
    std::lock_guard lock(relay_mutex_);
    channel = reader_channel_;
  }
  RelayBackoff backoff;
  for (;;) {
    auto logged_in = Clock::now();
    if (channel) read_relay(*channel);
    {
      std::lock_guard lock(relay_mutex_);
      relay_online_ = false;
      reader_channel_.reset();
    }
    asio::post(io, [this] { relay_.reset(); });
    if (!options.relay_reconnect) return;
    channel.reset();
    backoff.link_ended(Clock::now() - logged_in);
    while (!channel) {
      {
        std::unique_lock lock(relay_mutex_);
        if (relay_wake_.wait_for(lock, jittered(backoff.next()), [&] { return relay_stopping_; })) return;
      }
      auto login = connect_relay(Clock::now() + kRetryLimit);
      if (login) {
        channel = login->channel;
        use_relay(std::move(*login));
        backoff.logged_in();
      } else if (login.error().answered) {
        backoff.refused();
      } else {
        backoff.unreachable();
      }
    }
  }
}

void EndpointCore::read_relay(TlsChannel& channel) {
  for (;;) {
    // What has arrived goes over to the I/O thread as one batch: the packets
    // end to end, each with its sender before it.
    auto batch = channel.read_batch();
    if (!batch) return;
    const std::size_t backlog = relay_backlog_.load();
    std::unique_ptr<RelayPackets> packets;
    {
      std::lock_guard lock(spare_mutex_);
      if (!spare_packets_.empty()) {
        packets = std::move(spare_packets_.back());
        spare_packets_.pop_back();
      }
    }
    if (!packets) packets = std::make_unique<RelayPackets>();
    packets->bytes.clear();
    packets->ends.clear();
    packets->bytes.reserve(TlsChannel::kBatchBytes + relay_wire::kMaxMessage);
    for (const auto& message : *batch) {
      if (message.type == wire::Type::deliver && message.body.size() > 32) {
        if (backlog >= kBacklogLimit) continue;
        if (backlog >= kBacklogForNew && starts_connection(message.body.subspan(32))) continue;
        packets->bytes.insert(packets->bytes.end(), message.body.begin(), message.body.end());
        packets->ends.push_back(packets->bytes.size());
      } else if (message.type == wire::Type::observed) {
        std::lock_guard lock(observed_mutex);
        observed = std::string(message.body.begin(), message.body.end());
      }
    }
    if (packets->ends.empty()) {
      std::lock_guard lock(spare_mutex_);
      if (spare_packets_.size() < 4) spare_packets_.push_back(std::move(packets));
      continue;
    }
    const std::size_t handed = packets->bytes.size();
    relay_backlog_ += handed;
    asio::post(io, [this, handed, packets = std::move(packets)]() mutable {
      std::size_t batch = 0;
      std::size_t start = 0;
      for (std::size_t end : packets->ends) {
        std::span<const std::uint8_t> body(packets->bytes.data() + start, end - start);
        start = end;
        PacketSource from;
        from.relay_sender.emplace();
        std::copy_n(body.begin(), 32, from.relay_sender->begin());
        on_packet(body.subspan(32), from);
        batch += body.size();
        if (batch >= kAckBatch) {
          flush_dirty();
          batch = 0;
        }
      }
      flush_dirty();
      relay_backlog_ -= handed;
      std::lock_guard lock(spare_mutex_);
      if (spare_packets_.size() < 4) spare_packets_.push_back(std::move(packets));
    });
  }
}

}  // namespace quarn::remote
