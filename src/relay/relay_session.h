#pragma once
// One endpoint's connection to the relay: TLS over a non-blocking socket,
// driven by readiness events on the connection's own strand, so a
// connection costs no thread of its own and an idle one little memory. It
// must log in within the login limit; it then hands the relay packets for
// other endpoints and gets theirs through its outbox.

#include <gnutls/gnutls.h>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "relay/connection_limits.h"
#include "relay/outbox.h"
#include "relay/relay_hub.h"

namespace quarn::relay {

class RelaySession : public std::enable_shared_from_this<RelaySession> {
 public:
  using Clock = std::chrono::steady_clock;
  RelaySession(RelayHub& hub, asio::ip::tcp::socket socket, ConnectionLimits::Id id);
  ~RelaySession();
  RelaySession(const RelaySession&) = delete;
  RelaySession& operator=(const RelaySession&) = delete;

  // Starts the handshake; the session holds itself alive from here on.
  void start();
  // Ends the connection; from any thread.
  void close();
  // Queues messages for this endpoint, from the connection `from` (0: the
  // relay itself); false when they were lost.
  bool deliver(std::vector<std::uint8_t> messages, Outbox::Sender from);
  std::vector<std::uint8_t> take_spare() { return outbox_.take_spare(); }

  ConnectionLimits::Id id() const { return id_; }
  // Set once at login, before the hub lists the session.
  const remote::EndpointId& key() const { return key_; }
  const AddressToken& token() const { return token_; }
  Clock::time_point last_heard() const { return Clock::time_point(Clock::duration(last_heard_.load())); }

 private:
  enum class Stage { handshake, login, serving, closed };
  static ssize_t pull(gnutls_transport_ptr_t self, void* data, std::size_t size);
  static ssize_t push(gnutls_transport_ptr_t self, const void* data, std::size_t size);

  void wait_readable();
  void on_readable(asio::error_code ec);
  // Sets up TLS once the first bytes came; false when it cannot.
  bool begin_tls();
  // Runs the handshake and reads records; false when the session ended.
  bool take_input();
  bool read_records();
  // Handles the messages in `bytes`; the answer is how many bytes they took,
  // or nothing when the session must end.
  std::optional<std::size_t> handle_messages(std::span<const std::uint8_t> bytes);
  bool log_in(const remote::relay_wire::MessageView& message);
  void refuse(const std::string& why);
  // Sends what is queued and encrypts what the outbox holds, until both are
  // empty or the socket is full (its readiness then calls this again).
  void write_more();
  // Sends the queued ciphertext; false when the socket is full or the session ended.
  bool send_out();
  void close_now();

  RelayHub& hub_;
  asio::ip::tcp::socket socket_;
  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer deadline_;
  const ConnectionLimits::Id id_;
  gnutls_session_t tls_ = nullptr;
  Stage stage_ = Stage::handshake;
  bool closing_ = false;  // the last bytes go out, then the session ends
  remote::EndpointId key_{};
  AddressToken token_{};
  std::atomic<Clock::rep> last_heard_{Clock::now().time_since_epoch().count()};

  // Ciphertext read but not yet taken by TLS: the tail of the last read
  // (at most one record), then what this read brought.
  std::vector<std::uint8_t> cipher_rest_;
  std::size_t rest_at_ = 0;
  std::span<const std::uint8_t> cipher_new_;
  // A message cut by the end of what was read, until its rest arrives.
  std::vector<std::uint8_t> plain_rest_;
  // Ciphertext the socket did not take at once.
  std::vector<std::uint8_t> cipher_out_;
  std::size_t out_at_ = 0;
  bool waiting_writable_ = false, broken_ = false;
  Outbox outbox_;
};

}  // namespace quarn::relay
