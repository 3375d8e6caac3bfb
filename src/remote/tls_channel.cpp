/*
 * Runs relay messages over a GnuTLS session. handshake ties the session to the socket and gives
 * back a channel that owns both. On the reading side read_more adds plaintext at in_end_,
 * buffered_message hands out whole messages from in_start_, and read_batch and read_message loop
 * between the two until they have something to return; those offsets have no lock, so only one
 * thread may read. Writers share write_mutex_ instead, and a write does not touch the read buffer.
 */
#include "remote/tls_channel.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace quarn::remote {

std::string tls_error_text(int code) { return gnutls_strerror(code); }

Result<std::unique_ptr<TlsChannel>> TlsChannel::handshake(gnutls_session_t session,
                                                          asio::ip::tcp::socket socket) {
  // The channel owns the session from here, so each failed return below closes the socket and
  // frees the session through the destructor; the caller must not free it again. `socket` is moved
  // from, which is why the descriptor is read from the channel.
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
  // GnuTLS learns the cause through the errno set on the session: EAGAIN and EINTR come back as
  // the codes that write retries, while any other error becomes EPIPE and ends the send.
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

Status TlsChannel::read_more() {
  for (;;) {
    ssize_t got = gnutls_record_recv(session_, in_.get() + in_end_, kInSize - in_end_);
    if (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED) continue;
    if (got == 0) return fail("relay connection closed");
    if (got < 0) return fail(tls_error_text(static_cast<int>(got)));
    in_end_ += static_cast<std::size_t>(got);
    return {};
  }
}

bool TlsChannel::more_arrived() {
  // Plaintext GnuTLS has already decrypted no longer shows in the socket's byte count, so it is
  // asked for first.
  if (gnutls_record_check_pending(session_) > 0) return true;
  asio::error_code ec;
  return socket_.available(ec) > 0 && !ec;
}

std::optional<relay_wire::MessageView> TlsChannel::buffered_message(Status& broken) {
  std::span<const std::uint8_t> rest(in_.get() + in_start_, in_end_ - in_start_);
  std::size_t size = relay_wire::framed_size(rest);
  if (size == relay_wire::kBadLength) {
    // No message yet and a bad length both return nothing; only `broken` tells the caller which it
    // was, so it must be checked before reading more.
    broken = fail("relay message too long");
    return std::nullopt;
  }
  if (size == 0 || size > rest.size()) return std::nullopt;
  in_start_ += size;
  return relay_wire::MessageView{static_cast<relay_wire::Type>(rest[4]),
                                 rest.subspan(relay_wire::kHeadSize, size - relay_wire::kHeadSize)};
}

Result<std::span<const relay_wire::MessageView>> TlsChannel::read_batch() {
  views_.clear();
  // No view of an earlier batch is alive: the unread part moves to the front.
  std::copy(in_.get() + in_start_, in_.get() + in_end_, in_.get());
  in_end_ -= in_start_;
  in_start_ = 0;
  for (;;) {
    Status broken;
    while (auto message = buffered_message(broken)) views_.push_back(*message);
    if (!broken) return fail(std::move(broken).error());
    // Room for one more whole message is kept, so none is ever cut by the end.
    bool room = kInSize - in_end_ > relay_wire::kMaxMessage + relay_wire::kHeadSize && in_end_ < kBatchBytes;
    // With no view yet the buffer holds less than one message, under 65,540 bytes, so the blocking
    // read below has space. Once there is a view, it reads on only while bytes are waiting and
    // in_end_ is below 262,144.
    if (!views_.empty() && !(room && more_arrived())) return std::span<const relay_wire::MessageView>(views_);
    QUARN_TRY(read_more());
  }
}

Result<relay_wire::Message> TlsChannel::read_message() {
  for (;;) {
    Status broken;
    if (auto view = buffered_message(broken)) {
      return relay_wire::Message{view->type, std::vector<std::uint8_t>(view->body.begin(), view->body.end())};
    }
    if (!broken) return fail(std::move(broken).error());
    if (kInSize - in_end_ < relay_wire::kMaxMessage + relay_wire::kHeadSize) {
      std::copy(in_.get() + in_start_, in_.get() + in_end_, in_.get());
      in_end_ -= in_start_;
      in_start_ = 0;
    }
    QUARN_TRY(read_more());
  }
}

Status TlsChannel::write(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(write_mutex_);
  // Each call sends what fits one record; buffering the whole write first
  // (corking) would only copy it once more.
  std::size_t at = 0;
  while (at < bytes.size()) {
    ssize_t sent = gnutls_record_send(session_, bytes.data() + at, bytes.size() - at);
    // The retry passes the same pointer and size, as GnuTLS requires after an interrupted send.
    if (sent == GNUTLS_E_AGAIN || sent == GNUTLS_E_INTERRUPTED) continue;
    if (sent < 0) return fail(tls_error_text(static_cast<int>(sent)));
    at += static_cast<std::size_t>(sent);
  }
  return {};
}

Result<std::vector<std::uint8_t>> TlsChannel::login_exporter() {
  std::vector<std::uint8_t> out(32);
  const char* label = relay_wire::kLoginExporterLabel;
  // Both ends get equal bytes only if label, context and length match; here no context is passed.
  int rc = gnutls_prf_rfc5705(session_, std::strlen(label), label, 0, nullptr, out.size(),
                              reinterpret_cast<char*>(out.data()));
  if (rc < 0) return fail(tls_error_text(rc));
  return out;
}

}  // namespace quarn::remote
