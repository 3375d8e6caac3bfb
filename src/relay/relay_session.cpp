#include "relay/relay_session.h"

#include <gnutls/crypto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <cstring>

#include "remote/tls_channel.h"

namespace quarn::relay {
namespace {

namespace wire = remote::relay_wire;

// What one readiness event reads at most before the session lets others run.
constexpr std::size_t kReadChunk = 256 * 1024;
// Room for a whole message cut by a read, and the records that follow it.
constexpr std::size_t kPlainRoom = 2 * (wire::kMaxMessage + wire::kHeadSize);
// Ciphertext queued for the socket before the writer waits for it to drain.
constexpr std::size_t kCipherChunk = 256 * 1024;
// What the writer sends before it lets the connection's reading run.
constexpr std::size_t kWriteTurn = 4 * kCipherChunk;

// Scratch space of the thread that runs a readiness event: it holds what one
// event reads and decrypts, which is handled before the event ends, so a
// connection between events keeps only the cut-off tails.
struct Scratch {
  std::unique_ptr<std::uint8_t[]> cipher = std::make_unique_for_overwrite<std::uint8_t[]>(kReadChunk);
  std::unique_ptr<std::uint8_t[]> plain = std::make_unique_for_overwrite<std::uint8_t[]>(kPlainRoom);
  std::vector<wire::MessageView> views;
};
Scratch& scratch() {
  thread_local Scratch space;
  return space;
}

bool would_block(const asio::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

}  // namespace

RelaySession::RelaySession(RelayHub& hub, asio::ip::tcp::socket socket, ConnectionLimits::Id id)
    : hub_(hub),
      socket_(std::move(socket)),
      strand_(asio::make_strand(socket_.get_executor())),
      deadline_(strand_),
      id_(id),
      outbox_(hub.queue_budget()) {}

RelaySession::~RelaySession() {
  if (tls_) gnutls_deinit(tls_);
}

void RelaySession::start() {
  asio::error_code ec;
  socket_.non_blocking(true, ec);
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  if (ec) return close();
  // Bytes for the endpoint wait in its outbox, where senders take turns,
  // rather than in a send buffer that grows to megabytes: there a flood would
  // queue ahead of every other sender's packets.
  int low_water = kCipherChunk;
  ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &low_water, sizeof low_water);
  deadline_.expires_after(kLoginLimit);
  deadline_.async_wait([self = shared_from_this()](asio::error_code ec) {
    if (!ec && self->stage_ != Stage::serving) self->close_now();
  });
  asio::post(strand_, [self = shared_from_this()] { self->wait_readable(); });
}

bool RelaySession::begin_tls() {
  // A TLS session costs some 16 KiB from its start, so a connection that
  // never sends a byte never has one.
  if (gnutls_init(&tls_, GNUTLS_SERVER | GNUTLS_NONBLOCK) < 0) {
    tls_ = nullptr;
    return false;
  }
  gnutls_priority_set_direct(tls_, remote::kTlsPriorities, nullptr);
  gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, hub_.credentials());
  // The login limit bounds the handshake too.
  gnutls_handshake_set_timeout(tls_, GNUTLS_INDEFINITE_TIMEOUT);
  gnutls_transport_set_ptr(tls_, this);
  gnutls_transport_set_pull_function(tls_, &RelaySession::pull);
  gnutls_transport_set_push_function(tls_, &RelaySession::push);
  return true;
}

void RelaySession::close() {
  asio::post(strand_, [self = shared_from_this()] { self->close_now(); });
}

bool RelaySession::deliver(std::vector<std::uint8_t> messages, Outbox::Sender from) {
  auto pushed = outbox_.push(std::move(messages), from);
  if (pushed == Outbox::Pushed::queued_wake)
    asio::post(strand_, [self = shared_from_this()] { self->write_more(); });
  return pushed != Outbox::Pushed::lost;
}

ssize_t RelaySession::pull(gnutls_transport_ptr_t self, void* data, std::size_t size) {
  auto* s = static_cast<RelaySession*>(self);
  auto* out = static_cast<std::uint8_t*>(data);
  if (s->rest_at_ < s->cipher_rest_.size()) {
    std::size_t n = std::min(size, s->cipher_rest_.size() - s->rest_at_);
    std::memcpy(out, s->cipher_rest_.data() + s->rest_at_, n);
    s->rest_at_ += n;
    return static_cast<ssize_t>(n);
  }
  if (!s->cipher_new_.empty()) {
    std::size_t n = std::min(size, s->cipher_new_.size());
    std::memcpy(out, s->cipher_new_.data(), n);
    s->cipher_new_ = s->cipher_new_.subspan(n);
    return static_cast<ssize_t>(n);
  }
  gnutls_transport_set_errno(s->tls_, EAGAIN);
  return -1;
}

ssize_t RelaySession::push(gnutls_transport_ptr_t self, const void* data, std::size_t size) {
  auto* s = static_cast<RelaySession*>(self);
  auto* bytes = static_cast<const std::uint8_t*>(data);
  s->cipher_out_.insert(s->cipher_out_.end(), bytes, bytes + size);
  return static_cast<ssize_t>(size);
}

void RelaySession::wait_readable() {
  if (stage_ == Stage::closed) return;
  socket_.async_wait(asio::ip::tcp::socket::wait_read,
                     asio::bind_executor(strand_, [self = shared_from_this()](asio::error_code ec) {
                       self->on_readable(ec);
                     }));
}

void RelaySession::on_readable(asio::error_code ec) {
  if (stage_ == Stage::closed) return;
  if (ec) return close_now();
  Scratch& space = scratch();
  std::size_t got = 0;
  bool ended = false;
  while (got < kReadChunk) {
    asio::error_code read_ec;
    got += socket_.read_some(asio::buffer(space.cipher.get() + got, kReadChunk - got), read_ec);
    if (would_block(read_ec)) break;
    if (read_ec) {
      ended = true;
      break;
    }
  }
  if (stage_ == Stage::serving) last_heard_ = Clock::now().time_since_epoch().count();
  cipher_new_ = {space.cipher.get(), got};
  bool alive = take_input();
  // What TLS has not taken yet (part of one record) waits for the next read.
  cipher_rest_.erase(cipher_rest_.begin(), cipher_rest_.begin() + static_cast<std::ptrdiff_t>(rest_at_));
  cipher_rest_.insert(cipher_rest_.end(), cipher_new_.begin(), cipher_new_.end());
  if (cipher_rest_.empty()) cipher_rest_.shrink_to_fit();
  rest_at_ = 0;
  cipher_new_ = {};
  if (!alive) return close_now();
  write_more();
  if (ended && !closing_) return close_now();
  if (!closing_) wait_readable();
}

bool RelaySession::take_input() {
  if (stage_ == Stage::handshake) {
    if (!tls_ && (cipher_new_.empty() || !begin_tls())) return cipher_new_.empty();
    int rc;
    do {
      rc = gnutls_handshake(tls_);
    } while (rc < 0 && rc != GNUTLS_E_AGAIN && !gnutls_error_is_fatal(rc));
    if (rc == GNUTLS_E_AGAIN) return true;
    if (rc < 0) return false;
    stage_ = Stage::login;
  }
  return read_records();
}

bool RelaySession::read_records() {
  Scratch& space = scratch();
  std::uint8_t* plain = space.plain.get();
  std::size_t have = plain_rest_.size();
  std::copy(plain_rest_.begin(), plain_rest_.end(), plain);
  plain_rest_.clear();
  while (!closing_) {
    ssize_t got = gnutls_record_recv(tls_, plain + have, kPlainRoom - have);
    if (got == GNUTLS_E_AGAIN) break;
    if (got == 0) return false;  // the endpoint ended the connection
    if (got < 0) {
      if (gnutls_error_is_fatal(static_cast<int>(got))) return false;
      continue;
    }
    have += static_cast<std::size_t>(got);
    auto used = handle_messages({plain, have});
    if (!used) return false;
    std::memmove(plain, plain + *used, have - *used);
    have -= *used;
  }
  plain_rest_.assign(plain, plain + have);
  if (plain_rest_.empty()) plain_rest_.shrink_to_fit();
  return true;
}

std::optional<std::size_t> RelaySession::handle_messages(std::span<const std::uint8_t> bytes) {
  auto& views = scratch().views;
  views.clear();
  auto split = wire::split_messages(bytes, views);
  if (!split) return std::nullopt;
  // Packets for one receiver go on to it in one piece, so its writer wakes
  // once per read rather than once per packet.
  std::shared_ptr<RelaySession> target;
  remote::EndpointId target_key{};
  std::vector<std::uint8_t> out;
  auto hand_over = [&] {
    if (target && !out.empty()) (void)target->deliver(std::move(out), id_);
    out = {};
  };
  for (const auto& message : views) {
    if (stage_ == Stage::login) {
      if (!log_in(message)) break;
      continue;
    }
    if (message.type == wire::Type::ping) continue;
    auto send = message.type == wire::Type::send ? wire::read_addressed(message.body) : std::nullopt;
    if (!send) {
      hand_over();
      return std::nullopt;
    }
    if (!target || send->peer != target_key) {
      hand_over();
      target = hub_.find(send->peer);
      target_key = send->peer;
    }
    // Unknown receivers lose the packet, as on a network.
    if (!target) continue;
    if (out.capacity() == 0) out = target->take_spare();
    wire::append(out, wire::Type::deliver, key_, send->packet);
  }
  hand_over();
  // After a refusal nothing more is read.
  return closing_ ? bytes.size() : *split;
}

bool RelaySession::log_in(const wire::MessageView& message) {
  auto login = message.type == wire::Type::login ? wire::read_login(message.body) : std::nullopt;
  if (!login) {
    refuse("expected a login");
    return false;
  }
  std::vector<std::uint8_t> exporter(32);
  const char* label = wire::kLoginExporterLabel;
  if (gnutls_prf_rfc5705(tls_, std::strlen(label), label, 0, nullptr, exporter.size(),
                         reinterpret_cast<char*>(exporter.data())) < 0 ||
      !remote::verify_signature(login->key, wire::login_statement(exporter), login->signature)) {
    refuse("login signature does not verify");
    return false;
  }
  key_ = login->key;
  gnutls_rnd(GNUTLS_RND_NONCE, token_.data(), token_.size());
  if (!hub_.log_in(shared_from_this())) {
    refuse("too many endpoints from this address");
    return false;
  }
  stage_ = Stage::serving;
  deadline_.cancel();
  last_heard_ = Clock::now().time_since_epoch().count();
  std::vector<std::uint8_t> ok;
  wire::append(ok, wire::Type::login_ok, token_);
  for (std::size_t at = 0; at < ok.size();) {
    ssize_t sent = gnutls_record_send(tls_, ok.data() + at, ok.size() - at);
    if (sent < 0) return false;
    at += static_cast<std::size_t>(sent);
  }
  return true;
}

void RelaySession::refuse(const std::string& why) {
  std::vector<std::uint8_t> out;
  wire::append(out, wire::Type::login_failed, {}, {reinterpret_cast<const std::uint8_t*>(why.data()), why.size()});
  (void)gnutls_record_send(tls_, out.data(), out.size());
  // The refusal goes out, then the connection ends; the login limit ends
  // it should the endpoint never take the bytes.
  closing_ = true;
}

void RelaySession::write_more() {
  std::size_t this_turn = 0;
  for (;;) {
    if (stage_ == Stage::closed) return;
    if (!send_out()) return;
    if (closing_) return close_now();
    // A receiver that reads as fast as it is sent to could keep this loop
    // going for as long as a flood lasts, while what the endpoint itself
    // sends waits on the strand: after a few chunks the writer goes to the
    // back of the strand's queue.
    if (this_turn >= kWriteTurn) {
      asio::post(strand_, [self = shared_from_this()] { self->write_more(); });
      return;
    }
    // Encrypting runs ahead of the socket by one chunk at most; what waits
    // beyond stays in the outbox, counted against its bounds.
    bool encrypted = false;
    while (cipher_out_.size() - out_at_ < kCipherChunk) {
      auto item = outbox_.next();
      if (!item) break;
      for (std::size_t at = 0; at < item->bytes.size();) {
        ssize_t sent = gnutls_record_send(tls_, item->bytes.data() + at, item->bytes.size() - at);
        if (sent < 0) return close_now();
        at += static_cast<std::size_t>(sent);
      }
      this_turn += item->bytes.size();
      outbox_.written(std::move(*item));
      encrypted = true;
    }
    if (!encrypted) return;
  }
}

bool RelaySession::send_out() {
  if (waiting_writable_) return false;
  while (out_at_ < cipher_out_.size()) {
    asio::error_code ec;
    out_at_ += socket_.write_some(asio::buffer(cipher_out_.data() + out_at_, cipher_out_.size() - out_at_), ec);
    if (would_block(ec)) {
      waiting_writable_ = true;
      socket_.async_wait(asio::ip::tcp::socket::wait_write,
                         asio::bind_executor(strand_, [self = shared_from_this()](asio::error_code ec) {
                           self->waiting_writable_ = false;
                           if (ec) return self->close_now();
                           self->write_more();
                         }));
      return false;
    }
    if (ec) {
      close_now();
      return false;
    }
  }
  cipher_out_.clear();
  out_at_ = 0;
  // A burst's buffer is not kept by a connection that falls quiet.
  if (cipher_out_.capacity() > kCipherChunk) cipher_out_.shrink_to_fit();
  return true;
}

void RelaySession::close_now() {
  if (stage_ == Stage::closed) return;
  stage_ = Stage::closed;
  deadline_.cancel();
  asio::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  outbox_.close();
  hub_.closed(*this);
}

}  // namespace quarn::relay
