#pragma once
// A TLS session over a connected TCP socket, carrying relay messages. One
// thread may read while another writes (GnuTLS allows one of each).

#include <gnutls/gnutls.h>

#include <asio/ip/tcp.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "remote/relay_wire.h"

namespace quarn::remote {

class TlsChannel {
 public:
  // Takes the session, whose credentials, priorities and handshake time limit
  // are set, and the socket it runs over; runs the handshake.
  static Result<std::unique_ptr<TlsChannel>> handshake(gnutls_session_t session,
                                                       asio::ip::tcp::socket socket);
  ~TlsChannel();
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  // Blocks for the next whole message; an error when the link ended or broke.
  Result<relay_wire::Message> read_message();
  // Blocks for the next whole message, then takes every further one that has
  // arrived meanwhile, up to about kBatchBytes of them. The views last until
  // the next read. One thread reads.
  Result<std::span<const relay_wire::MessageView>> read_batch();
  static constexpr std::size_t kBatchBytes = 256 * 1024;
  // Writes every byte, holding the write side for the whole buffer.
  Status write(std::span<const std::uint8_t> bytes);
  // The 32 bytes both ends sign at login.
  Result<std::vector<std::uint8_t>> login_exporter();
  // Ends the connection both ways; a blocked reader wakes with an error.
  void shut_down();

  asio::ip::tcp::socket& socket() { return socket_; }
  gnutls_session_t session() { return session_; }

 private:
  TlsChannel(gnutls_session_t session, asio::ip::tcp::socket socket)
      : session_(session), socket_(std::move(socket)) {}
  // Reads once, at least one byte, after what is buffered.
  Status read_more();
  // Whether a read now would find bytes without waiting for the peer.
  bool more_arrived();
  // The whole message at the front of the buffer, if one is there.
  std::optional<relay_wire::MessageView> buffered_message(Status& broken);
  static ssize_t push(gnutls_transport_ptr_t self, const void* data, std::size_t size);

  gnutls_session_t session_;
  asio::ip::tcp::socket socket_;
  std::mutex write_mutex_;
  // Received plaintext: [in_start_, in_end_) is not yet handed out. Its
  // size never changes, so views into it survive further reads; its pages
  // are left to the system until a read fills them.
  static constexpr std::size_t kInSize = kBatchBytes + 2 * relay_wire::kMaxMessage;
  std::unique_ptr<std::uint8_t[]> in_ = std::make_unique_for_overwrite<std::uint8_t[]>(kInSize);
  std::size_t in_start_ = 0, in_end_ = 0;
  std::vector<relay_wire::MessageView> views_;
};

// The TLS 1.3 priorities every session of ours uses.
inline constexpr const char* kTlsPriorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "%DISABLE_TLS13_COMPAT_MODE";

std::string tls_error_text(int code);

}  // namespace quarn::remote
