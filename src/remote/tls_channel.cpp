#include "remote/tls_channel.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace quarn::remote {

std::string tls_error_text(int code) { return gnutls_strerror(code); }

Result<std::unique_ptr<TlsChannel>> TlsChannel::handshake(gnutls_session_t session,
                                                          asio::ip::tcp::socket socket) {
  std::unique_ptr<TlsChannel> channel(new TlsChannel(session, std::move(socket)));
  // Reads go straight to the descriptor; writes go through Asio, which sends
  // without SIGPIPE, so a relay that hung up is an error, not the process's end.
  gnutls_transport_set_ptr2(
      session, reinterpret_cast<gnutls_transport_ptr_t>(static_cast<std::intptr_t>(channel->socket_.native_handle())),
      channel.get());
  gnutls_transport_set_push_function(session, &TlsChannel::push);
  int rc;
  do {
    rc = gnutls_handshake(session);
  } while (rc < 0 && !gnutls_error_is_fatal(rc));
  if (rc < 0) {
    std::string text = tls_error_text(rc);
    if (rc == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
      gnutls_datum_t out{};
      unsigned status = gnutls_session_get_verify_cert_status(session);
      if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) == 0) {
        text += ": " + std::string(reinterpret_cast<char*>(out.data), out.size);
        gnutls_free(out.data);
      }
    }
    return fail(text);
  }
  return channel;
}

ssize_t TlsChannel::push(gnutls_transport_ptr_t self, const void* data, std::size_t size) {
  auto* channel = static_cast<TlsChannel*>(self);
  asio::error_code ec;
  std::size_t sent = channel->socket_.send(asio::buffer(data, size), 0, ec);
  if (!ec) return static_cast<ssize_t>(sent);
  int code = EPIPE;
  if (ec == asio::error::would_block || ec == asio::error::try_again) code = EAGAIN;
  else if (ec == asio::error::interrupted) code = EINTR;
  gnutls_transport_set_errno(channel->session_, code);
  return -1;
}

TlsChannel::~TlsChannel() {
  shut_down();
  gnutls_deinit(session_);
}

void TlsChannel::shut_down() {
  asio::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
}

Status TlsChannel::read_exact(std::uint8_t* into, std::size_t size) {
  while (size > 0) {
    ssize_t got = gnutls_record_recv(session_, into, size);
    if (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED) continue;
    if (got == 0) return fail("relay connection closed");
    if (got < 0) return fail(tls_error_text(static_cast<int>(got)));
    into += got;
    size -= static_cast<std::size_t>(got);
  }
  return {};
}

Result<relay_wire::Message> TlsChannel::read_message() {
  std::uint8_t head[5];
  QUARN_TRY(read_exact(head, sizeof head));
  std::uint32_t length = std::uint32_t(head[0]) << 24 | std::uint32_t(head[1]) << 16 |
                         std::uint32_t(head[2]) << 8 | head[3];
  if (length == 0 || length > relay_wire::kMaxMessage) return fail("relay message too long");
  relay_wire::Message message;
  message.type = static_cast<relay_wire::Type>(head[4]);
  message.body.resize(length - 1);
  QUARN_TRY(read_exact(message.body.data(), message.body.size()));
  return message;
}

Status TlsChannel::write(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(write_mutex_);
  gnutls_record_cork(session_);
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t piece = std::min<std::size_t>(bytes.size() - at, 16 * 1024);
    ssize_t sent = gnutls_record_send(session_, bytes.data() + at, piece);
    if (sent == GNUTLS_E_AGAIN || sent == GNUTLS_E_INTERRUPTED) continue;
    if (sent < 0) return fail(tls_error_text(static_cast<int>(sent)));
    at += static_cast<std::size_t>(sent);
  }
  int rc;
  do {
    rc = gnutls_record_uncork(session_, GNUTLS_RECORD_WAIT);
  } while (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED);
  if (rc < 0) return fail(tls_error_text(rc));
  return {};
}

Result<std::vector<std::uint8_t>> TlsChannel::login_exporter() {
  std::vector<std::uint8_t> out(32);
  const char* label = relay_wire::kLoginExporterLabel;
  int rc = gnutls_prf_rfc5705(session_, std::strlen(label), label, 0, nullptr, out.size(),
                              reinterpret_cast<char*>(out.data()));
  if (rc < 0) return fail(tls_error_text(rc));
  return out;
}

}  // namespace quarn::remote
