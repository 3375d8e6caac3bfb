#pragma once
// A raw connection to a real quarn-relay, as a hostile or broken endpoint
// makes one: a TCP connection from a chosen loopback address, then perhaps
// TLS, then perhaps a login with a key of its own, after which it may send
// whatever packets it likes to any endpoint id.

#include <gnutls/gnutls.h>
#include <poll.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <string>

#include "base/result.h"
#include "remote/device_key.h"
#include "remote/relay_wire.h"
#include "remote/tls_channel.h"

namespace quarn::test {

// Whether the far end has ended the connection (a FIN or a reset).
inline bool ended_by_peer(asio::ip::tcp::socket& socket) {
  pollfd entry{socket.native_handle(), POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

class RawRelayClient {
 public:
  // Connects from `source` (any 127/8 address on loopback).
  static Result<RawRelayClient> connect(asio::io_context& io, int port, const std::string& source = "127.0.0.1") {
    asio::ip::tcp::socket socket(io);
    asio::error_code ec;
    socket.open(asio::ip::tcp::v4(), ec);
    if (!ec) socket.bind({asio::ip::make_address(source), 0}, ec);
    if (!ec) socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(port)}, ec);
    if (ec) return fail("connect from " + source + ": " + ec.message());
    return RawRelayClient(std::move(socket));
  }

  // The TLS handshake, with the relay's certificate taken unchecked.
  Status handshake(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (!credentials_) {
      gnutls_certificate_credentials_t made = nullptr;
      gnutls_certificate_allocate_credentials(&made);
      credentials_ = std::shared_ptr<gnutls_certificate_credentials_st>(made, gnutls_certificate_free_credentials);
    }
    gnutls_session_t session = nullptr;
    gnutls_init(&session, GNUTLS_CLIENT);
    gnutls_priority_set_direct(session, remote::kTlsPriorities, nullptr);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials_.get());
    gnutls_handshake_set_timeout(session, static_cast<unsigned>(limit.count()));
    gnutls_record_set_timeout(session, static_cast<unsigned>(limit.count()));
    auto channel = remote::TlsChannel::handshake(session, std::move(*socket_));
    socket_.reset();
    if (!channel) return fail(channel.error());
    channel_ = std::move(*channel);
    return {};
  }

  // Logs in; fails with the relay's answer when it is not login_ok.
  Status log_in(const remote::DeviceKey& key) {
    namespace wire = remote::relay_wire;
    auto exporter = channel_->login_exporter();
    if (!exporter) return fail(exporter.error());
    auto signature = key.sign(wire::login_statement(*exporter));
    std::vector<std::uint8_t> body(key.public_key().begin(), key.public_key().end());
    body.insert(body.end(), signature.begin(), signature.end());
    std::vector<std::uint8_t> login;
    wire::append(login, wire::Type::login, body);
    QUARN_TRY(channel_->write(login));
    auto answer = channel_->read_message();
    if (!answer) return fail(answer.error());
    if (answer->type != wire::Type::login_ok) return fail(wire::refusal_text(answer->body));
    gnutls_record_set_timeout(channel_->session(), 0);
    return {};
  }

  Status write(std::span<const std::uint8_t> bytes) { return channel_->write(bytes); }
  remote::TlsChannel& channel() { return *channel_; }
  // The plain socket, before the handshake.
  asio::ip::tcp::socket& socket() { return socket_ ? *socket_ : channel_->socket(); }

 private:
  explicit RawRelayClient(asio::ip::tcp::socket socket) : socket_(std::make_unique<asio::ip::tcp::socket>(std::move(socket))) {}
  std::unique_ptr<asio::ip::tcp::socket> socket_;
  std::shared_ptr<gnutls_certificate_credentials_st> credentials_;
  std::unique_ptr<remote::TlsChannel> channel_;
};

}  // namespace quarn::test
