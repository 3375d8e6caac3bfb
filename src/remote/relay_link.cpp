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

namespace quarn::remote {
namespace {

namespace wire = relay_wire;

// Waits between attempts to reach a lost relay, doubling up to the cap.
constexpr auto kFirstRetry = std::chrono::milliseconds(200);
constexpr auto kMaxRetry = std::chrono::seconds(5);
// How long one attempt may take once the first bind is done.
constexpr auto kRetryLimit = std::chrono::seconds(5);

}  // namespace

Result<EndpointCore::RelayLogin> EndpointCore::connect_relay(Clock::time_point deadline) {
  std::string where = options.relay_host + ":" + std::to_string(options.relay_port);
  asio::ip::tcp::resolver resolver(io);
  asio::error_code ec;
  auto targets = resolver.resolve(options.relay_host, std::to_string(options.relay_port), ec);
  if (ec) return fail("relay " + where + ": " + ec.message());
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
    return fail(kBindTimedOut);
  }
  ec = outcome.get();
  if (ec) return fail("relay " + where + ": " + ec.message());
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
  if (!made && Clock::now() >= deadline) return fail(kBindTimedOut);
  if (!made) return fail("relay " + where + ": " + made.error());
  std::shared_ptr<TlsChannel> channel = std::move(*made);
  {
    // From here on, stopping the endpoint can cut the login short.
    std::lock_guard lock(relay_mutex_);
    if (relay_stopping_) return fail("endpoint closed");
    reader_channel_ = channel;
  }

  auto exporter = channel->login_exporter();
  if (!exporter) return fail("relay " + where + ": " + exporter.error());
  Signature signature = key.sign(wire::login_statement(*exporter));
  std::vector<std::uint8_t> login;
  std::vector<std::uint8_t> body(key.public_key().begin(), key.public_key().end());
  body.insert(body.end(), signature.begin(), signature.end());
  wire::append(login, wire::Type::login, body);
  gnutls_record_set_timeout(channel->session(), left());
  QUARN_TRY(channel->write(login));
  auto answer = channel->read_message();
  if (!answer && Clock::now() >= deadline) return fail(kBindTimedOut);
  if (!answer) return fail("relay " + where + ": " + answer.error());
  if (answer->type == wire::Type::login_failed)
    return fail("relay " + where + " refused the login: " +
                std::string(answer->body.begin(), answer->body.end()));
  RelayLogin logged_in{channel, {}};
  if (answer->type != wire::Type::login_ok || answer->body.size() != logged_in.token.size())
    return fail("relay " + where + ": unexpected answer to the login");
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
  for (;;) {
    if (channel) read_relay(*channel);
    {
      std::lock_guard lock(relay_mutex_);
      relay_online_ = false;
      reader_channel_.reset();
    }
    asio::post(io, [this] { relay_.reset(); });
    if (!options.relay_reconnect) return;
    channel.reset();
    Clock::duration wait = kFirstRetry;
    while (!channel) {
      {
        std::unique_lock lock(relay_mutex_);
        if (relay_wake_.wait_for(lock, wait, [&] { return relay_stopping_; })) return;
      }
      auto login = connect_relay(Clock::now() + kRetryLimit);
      if (login) {
        channel = login->channel;
        use_relay(std::move(*login));
      } else {
        wait = std::min<Clock::duration>(wait * 2, kMaxRetry);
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
        packets->bytes.insert(packets->bytes.end(), message.body.begin(), message.body.end());
        packets->ends.push_back(packets->bytes.size());
      } else if (message.type == wire::Type::observed) {
        std::lock_guard lock(observed_mutex);
        observed = std::string(message.body.begin(), message.body.end());
      }
    }
    if (packets->ends.empty()) continue;
    asio::post(io, [this, packets = std::move(packets)]() mutable {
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
      std::lock_guard lock(spare_mutex_);
      if (spare_packets_.size() < 4) spare_packets_.push_back(std::move(packets));
    });
  }
}

}  // namespace quarn::remote
