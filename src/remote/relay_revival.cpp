// Through a relay outage and back. While the link to the relay is down,
// every packet of a relayed connection is lost; a retransmission timer that
// fired meanwhile would only back off further (doubling each time), until
// its next firing lay past the idle limit and the connection could never
// resend before it idled out. So while the link is down a relayed
// connection's timers wait, for its idle limit only: nothing is sent that
// could not arrive, and the backed-off time does not grow.
//
// When the endpoint logs in again, every such connection fires what fell
// due meanwhile, which resends what waits for acknowledgement, and tells its
// peer so (a revive probe, through the relay); the peer answers (revived),
// and each end that has bytes waiting fires its retransmission timer now. The
// first packet after a silence does the same, for peers that send no probes,
// or whose own link stayed up while their timers backed off. Firing a timer
// early is done by moving the connection's clock ahead to the timer's time:
// the library only ever sees its clock move forward, and the packets it
// then sends carry that clock, so their round-trip times stay true.
//
// One return of the peer is acted on once, though it shows several ways
// (its revive probe, its answer, its first packet): each firing counts as a
// timeout, doubling the next wait, and moves the clock ahead under packets
// already on their way, whose acknowledgements then read the skipped time
// as round-trip time. Both made the wait for a packet lost later grow to
// many seconds.

#include "remote/endpoint_core.h"
#include "remote/probe_layout.h"

namespace quarn::remote {
namespace {

// A timer that fires this soon anyway is left alone.
constexpr std::uint64_t kDueSoon = 50'000'000;
// The clock never moves this close to the connection's idle limit.
constexpr std::uint64_t kIdleMargin = 2'000'000'000;

namespace wire = relay_wire;

bool relayed_and_open(ConnectionCore& c) {
  if (!c.conn || c.ending != ConnectionCore::Ending::live) return false;
  std::lock_guard lock(c.mutex);
  return !c.path.active && c.state == ConnectionCore::State::open;
}

std::uint64_t idle_limit_of(const ConnectionCore& c) {
  return c.last_packet_in_clock + static_cast<std::uint64_t>(std::chrono::nanoseconds(kMaxIdle).count());
}

}  // namespace

ngtcp2_tstamp EndpointCore::held_expiry(ConnectionCore& c, ngtcp2_tstamp expiry) {
  if (relay_ || !relayed_and_open(c)) return expiry;
  // Past its idle limit the library's own timers run again, and end it.
  std::uint64_t idle_limit = idle_limit_of(c);
  if (idle_limit <= c.clock()) return expiry;
  return std::max<ngtcp2_tstamp>(expiry, idle_limit);
}

void EndpointCore::ask_peers_to_revive() {
  std::vector<std::shared_ptr<ConnectionCore>> relayed;
  for (auto& c : live_) {
    if (!relayed_and_open(*c)) continue;
    // The peer's next return after this login is a new one.
    c->revived = false;
    relayed.push_back(c);
    const ngtcp2_cid* dcid = ngtcp2_conn_get_dcid(c->conn);
    if (dcid->datalen != probe::kBodySize) continue;
    auto bytes = probe::make(probe::revive, std::span<const std::uint8_t, probe::kBodySize>(dcid->data, probe::kBodySize));
    wire::append(relay_batch_, wire::Type::send, c->route, bytes);
  }
  flush_relay();
  // What fell due while the link was down fires now.
  for (auto& c : relayed) flush(c);
}

void EndpointCore::on_revive_probe(std::span<const std::uint8_t> data, const EndpointId& sender) {
  auto kind = probe::kind_of(data);
  if (kind != probe::revive && kind != probe::revived) return;
  auto body = probe::body_of(data);
  auto found = by_cid_.find(std::string(reinterpret_cast<const char*>(body.data()), body.size()));
  if (found == by_cid_.end()) return;
  auto c = found->second;
  // Only the peer itself, as the relay names it, may ask.
  if (c->route != sender || !relayed_and_open(*c)) return;
  if (kind == probe::revive) {
    const ngtcp2_cid* dcid = ngtcp2_conn_get_dcid(c->conn);
    if (dcid->datalen == probe::kBodySize) {
      auto answer = probe::make(probe::revived, std::span<const std::uint8_t, probe::kBodySize>(dcid->data, probe::kBodySize));
      wire::append(relay_batch_, wire::Type::send, c->route, answer);
    }
  }
  revive(c);
  flush_relay();
}

void EndpointCore::revive(const std::shared_ptr<ConnectionCore>& c) {
  if (!c->conn || (c->ending != ConnectionCore::Ending::live && c->ending != ConnectionCore::Ending::lingering))
    return;
  if (c->revived) return;
  ngtcp2_conn_stat stat{};
  ngtcp2_conn_get_conn_stat(c->conn, &stat);
  if (stat.bytes_in_flight == 0 || stat.loss_detection_timer == UINT64_MAX) return;
  std::uint64_t now = c->clock();
  // A timer about to fire serves this return as well as an early firing.
  if (stat.loss_detection_timer <= now + kDueSoon) {
    c->revived = true;
    return;
  }
  // Left for a later sign of the same return, whose packet moves the idle
  // limit on.
  if (stat.loss_detection_timer + kIdleMargin >= idle_limit_of(*c)) return;
  c->revived = true;
  c->skew_ns += stat.loss_detection_timer - now;
  int rc = ngtcp2_conn_handle_expiry(c->conn, c->clock());
  if (rc == NGTCP2_ERR_IDLE_CLOSE) {
    finish(c, "idle timeout");
    forget(c);
    return;
  }
  if (rc != 0) return fail_with_liberr(c, rc);
  flush(c);
}

}  // namespace quarn::remote
