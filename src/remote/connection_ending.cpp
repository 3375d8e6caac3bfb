// How a connection ends, at both ends and for every cause. A single
// CONNECTION_CLOSE can be lost, so the end that closes keeps a closing
// period in which it answers the peer's packets with the same close again;
// a graceful close first delivers what was written, and the FIN, so the
// peer's reader ends cleanly even when every close packet is lost. The end
// that is told drains quietly. Packets for a connection the endpoint no
// longer knows (forgotten, or held by a process that has since restarted)
// are answered with a stateless reset, which the peer takes as the end.

#include <gnutls/crypto.h>
#include <nettle/memops.h>

#include "remote/endpoint_core.h"

namespace quarn::remote {
namespace {

namespace wire = relay_wire;

// How long a graceful close waits for its bytes to be acknowledged.
constexpr auto kLingerLimit = std::chrono::seconds(5);
// A packet must be this long to be taken for a stateless reset: one byte of
// header, at least four more, and the token.
constexpr std::size_t kSmallestReset = 21;
// The resets one endpoint may send in a burst, and per second after it.
constexpr double kResetBurst = 64, kResetsPerSecond = 32;

ngtcp2_connection_close_error application_close() {
  ngtcp2_connection_close_error error{};
  ngtcp2_connection_close_error_set_application_error(&error, 0, nullptr, 0);
  return error;
}

Clock::time_point after_ptos(ngtcp2_conn* conn, int count) {
  return Clock::now() + count * std::chrono::nanoseconds(ngtcp2_conn_get_pto(conn));
}

}  // namespace

std::array<std::uint8_t, 32> reset_secret_of(const DeviceKey& key) {
  static constexpr char kLabel[] = "quarn overlay stateless reset";
  std::array<std::uint8_t, 32> secret{};
  gnutls_hmac_fast(GNUTLS_MAC_SHA256, key.seed().data(), key.seed().size(), kLabel, sizeof kLabel - 1,
                   secret.data());
  return secret;
}

void EndpointCore::close_connection(const std::shared_ptr<ConnectionCore>& c, std::string reason,
                                    bool graceful) {
  // Its user counts the connection as closed from here on; what is left to
  // send goes out from the I/O thread.
  finish(c, "local:" + reason);
  post_for(c, [this, reason = std::move(reason), graceful](const std::shared_ptr<ConnectionCore>& c) {
    close_now(c, reason, graceful);
  });
}

void EndpointCore::close_now(const std::shared_ptr<ConnectionCore>& c, const std::string& reason,
                             bool graceful) {
  if (c->ending == ConnectionCore::Ending::lingering && !graceful) {
    send_close(c, application_close());
    return;
  }
  if (c->ending != ConnectionCore::Ending::live) return;
  finish(c, "local:" + reason);
  if (!c->conn || ngtcp2_conn_is_in_closing_period(c->conn) || ngtcp2_conn_is_in_draining_period(c->conn)) {
    forget(c);
    return;
  }
  if (graceful && c->stream_id >= 0) {
    c->ending = ConnectionCore::Ending::lingering;
    c->ending_until = Clock::now() + kLingerLimit;
    flush(c);
    return;
  }
  send_close(c, application_close());
}

void EndpointCore::linger_done_or_not(const std::shared_ptr<ConnectionCore>& c) {
  bool delivered;
  {
    std::lock_guard lock(c->mutex);
    delivered = c->fin_sent && c->acked_offset >= c->write_end;
  }
  if (delivered) {
    // Acknowledged stream bytes leave nothing in flight but the FIN.
    ngtcp2_conn_stat stat{};
    ngtcp2_conn_get_conn_stat(c->conn, &stat);
    delivered = stat.bytes_in_flight == 0;
  }
  if (delivered || Clock::now() >= c->ending_until) send_close(c, application_close());
}

void EndpointCore::fail_with_liberr(const std::shared_ptr<ConnectionCore>& c, int liberr) {
  ngtcp2_connection_close_error ccerr{};
  std::string reason = ngtcp2_strerror(liberr);
  if (liberr == NGTCP2_ERR_CRYPTO) {
    std::uint8_t alert = ngtcp2_conn_get_tls_alert(c->conn);
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, alert, nullptr, 0);
    reason = c->local_refusal.empty() ? "tls alert " + std::to_string(alert) : c->local_refusal;
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, liberr, nullptr, 0);
  }
  finish(c, "local:" + reason);
  send_close(c, ccerr);
}

void EndpointCore::send_close(const std::shared_ptr<ConnectionCore>& c, const ngtcp2_connection_close_error& error) {
  std::array<std::uint8_t, kPacketSize> packet;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  auto n = ngtcp2_conn_write_connection_close(c->conn, &ps.path, &pi, packet.data(), packet.size(), &error,
                                              c->clock());
  if (n <= 0) {
    forget(c);
    return;
  }
  c->close_packet.assign(packet.begin(), packet.begin() + n);
  c->ending = ConnectionCore::Ending::closing;
  c->ending_until = after_ptos(c->conn, 3);
  transmit_close(*c);
  flush_relay();
  arm_ending_timer(c);
}

void EndpointCore::transmit_close(ConnectionCore& c) {
  if (closes_lost_ < options.lose_close_packets) {
    ++closes_lost_;
    return;
  }
  // Over both ways when a direct path is in use: it may have died unnoticed,
  // while the relay still reaches the peer.
  if (c.route != EndpointId{}) wire::append(relay_batch_, wire::Type::send, c.route, c.close_packet);
  std::optional<asio::ip::udp::endpoint> direct;
  {
    std::lock_guard lock(c.mutex);
    direct = c.path.active;
  }
  if (direct) {
    asio::error_code ec;
    udp_.send_to(asio::buffer(c.close_packet), *direct, 0, ec);
  }
}

void EndpointCore::answer_in_closing(ConnectionCore& c) {
  // Answers to the 1st, 2nd, 4th, 8th... packet: a peer that keeps sending
  // learns of the close without being able to make us send much.
  if (++c.closing_packets_in < c.closing_next_answer) return;
  c.closing_next_answer *= 2;
  transmit_close(c);
}

void EndpointCore::start_draining(const std::shared_ptr<ConnectionCore>& c) {
  c->ending = ConnectionCore::Ending::draining;
  c->ending_until = after_ptos(c->conn, 3);
  arm_ending_timer(c);
}

void EndpointCore::arm_ending_timer(const std::shared_ptr<ConnectionCore>& c) {
  c->timer.expires_at(c->ending_until);
  std::weak_ptr<ConnectionCore> weak = c;
  c->timer.async_wait([this, weak](asio::error_code ec) {
    if (auto c = weak.lock(); c && !ec) forget(c);
  });
}

void EndpointCore::finish(const std::shared_ptr<ConnectionCore>& c, std::string reason) {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(c->mutex);
    if (c->state == ConnectionCore::State::closed) return;
    if (c->state == ConnectionCore::State::connecting) {
      DialError error;
      std::string detail = reason.rfind("local:", 0) == 0 ? reason.substr(6) : reason;
      if (reason == "peer alert 120" || reason == "local:tls alert 120") {
        error.kind = DialFailure::version_skew;
        detail = "the peer does not speak " + c->alpn;
      } else if (reason.rfind("peer alert ", 0) == 0 || reason.rfind("peer error ", 0) == 0) {
        // The peer ended the handshake after seeing our key.
        error.kind = c->server ? DialFailure::retryable : DialFailure::unauthorized;
        detail = "the peer refused this device (" + reason + ")";
      }
      error.text = detail.empty() ? "connection closed during the handshake" : detail;
      c->failure = error;
    }
    c->state = ConnectionCore::State::closed;
    c->close_reason = reason;
    callbacks.swap(c->on_closed);
  }
  c->changed.notify_all();
  c->readable.notify_all();
  c->writable.notify_all();
  for (auto& callback : callbacks) callback();
}

void EndpointCore::forget(const std::shared_ptr<ConnectionCore>& c) {
  settle_admission(*c);
  c->timer.cancel();
  c->ending = ConnectionCore::Ending::gone;
  for (auto& cid : c->cids) by_cid_.erase(cid);
  c->cids.clear();
  by_token_.erase(c->path.own_token);
  live_.erase(c);
}

void EndpointCore::on_unknown_short_packet(std::span<const std::uint8_t> data, const ngtcp2_version_cid& vc,
                                           const PacketSource& from) {
  if (!take_stateless_reset(data, from)) send_stateless_reset(data, vc, from);
}

bool EndpointCore::take_stateless_reset(std::span<const std::uint8_t> data, const PacketSource& from) {
  if (data.size() < kSmallestReset) return false;
  auto token = data.last(NGTCP2_STATELESS_RESET_TOKENLEN);
  std::shared_ptr<ConnectionCore> reset;
  for (auto& c : live_) {
    if (!c->conn || (c->ending != ConnectionCore::Ending::live && c->ending != ConnectionCore::Ending::lingering))
      continue;
    // Only the peer's own way in may end its connection.
    bool same_way;
    {
      std::lock_guard lock(c->mutex);
      same_way = from.relay_sender ? c->route == *from.relay_sender : c->path.active == from.udp;
    }
    if (!same_way) continue;
    std::vector<ngtcp2_cid_token> ids(ngtcp2_conn_get_num_active_dcid(c->conn));
    ids.resize(ngtcp2_conn_get_active_dcid(c->conn, ids.data()));
    for (auto& id : ids)
      if (id.token_present && memeql_sec(id.token, token.data(), token.size())) reset = c;
    if (reset) break;
  }
  if (!reset) return false;
  finish(reset, "reset by the peer");
  forget(reset);
  return true;
}

void EndpointCore::send_stateless_reset(std::span<const std::uint8_t> data, const ngtcp2_version_cid& vc,
                                        const PacketSource& from) {
  // Each reset is shorter than the packet that called for it, so two ends
  // that both lost their state cannot keep answering each other.
  std::size_t size = std::min<std::size_t>(data.size() - 1, 64);
  if (size < 1 + NGTCP2_MIN_STATELESS_RESET_RANDLEN + NGTCP2_STATELESS_RESET_TOKENLEN) return;
  auto now = Clock::now();
  reset_allowance_ = std::min(
      kResetBurst, reset_allowance_ + kResetsPerSecond * std::chrono::duration<double>(now - reset_refilled_).count());
  reset_refilled_ = now;
  if (reset_allowance_ < 1) return;
  reset_allowance_ -= 1;

  ngtcp2_cid cid;
  ngtcp2_cid_init(&cid, vc.dcid, vc.dcidlen);
  std::array<std::uint8_t, NGTCP2_STATELESS_RESET_TOKENLEN> token;
  if (ngtcp2_crypto_generate_stateless_reset_token(token.data(), reset_secret.data(), reset_secret.size(), &cid) != 0)
    return;
  std::array<std::uint8_t, 64> random, packet;
  std::size_t random_size = size - 1 - token.size();
  gnutls_rnd(GNUTLS_RND_NONCE, random.data(), random_size);
  auto n = ngtcp2_pkt_write_stateless_reset(packet.data(), size, token.data(), random.data(), random_size);
  if (n > 0) send_back({packet.data(), static_cast<std::size_t>(n)}, from);
}

void EndpointCore::send_back(std::span<const std::uint8_t> packet, const PacketSource& to) {
  if (to.relay_sender) {
    wire::append(relay_batch_, wire::Type::send, *to.relay_sender, packet);
    return;
  }
  asio::error_code ec;
  udp_.send_to(asio::buffer(packet.data(), packet.size()), to.udp, 0, ec);
}

}  // namespace quarn::remote
