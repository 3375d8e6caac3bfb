// The direct path under a connection. Each end tells the other, on its
// unidirectional stream inside the secured connection, a token and the
// address the relay saw it at. Both then send small probes to the other's
// address; a probe punches the hole in the sender's NAT, and the answer to
// one proves the way works both ways. Probes carry the receiver's token, so
// only the peer of the connection can open or hold a direct path.

#include <asio/ip/unicast.hpp>
#include <asio/post.hpp>
#include <cstring>

#include "remote/endpoint_core.h"
#include "remote/probe_layout.h"

namespace quarn::remote {
namespace {

static_assert(sizeof(Token) == probe::kBodySize);
// How fast to probe while looking for a path, and while one is in use.
constexpr auto kSearchEvery = std::chrono::milliseconds(200);
constexpr auto kSearchFor = std::chrono::seconds(8);
constexpr auto kHoldEvery = std::chrono::seconds(1);
// A search that failed pauses longer than NATs keep the state our early
// probes left in the peer's NAT (30 s for UDP in Linux), so the next one
// meets clean NATs.
constexpr auto kSearchPause = std::chrono::seconds(35);
// A search opens with probes that live two hops: far enough to open our
// own NAT's mapping, too short to reach the peer's NAT before the peer's
// own probes have opened it (an early probe there would move the peer's
// mapping to another port). Full probes follow after a pause.
constexpr int kOpenerHops = 2;
constexpr auto kOpenFor = std::chrono::milliseconds(400);
// A direct path whose probes went unanswered this long is given up.
constexpr auto kDirectLost = std::chrono::seconds(4);
// Packets from the relay within this time make a direct connection "mixed".
constexpr auto kRelayRecent = std::chrono::seconds(2);

std::optional<asio::ip::udp::endpoint> parse_address(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string host(text.substr(0, colon));
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  asio::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) return std::nullopt;
  unsigned long port = std::strtoul(std::string(text.substr(colon + 1)).c_str(), nullptr, 10);
  if (port == 0 || port > 65535) return std::nullopt;
  return asio::ip::udp::endpoint(address, static_cast<std::uint16_t>(port));
}

}  // namespace

void EndpointCore::start_path_exchange(ConnectionCore& c) {
  if (!options.direct_paths || c.uni_out >= 0) return;
  if (ngtcp2_conn_open_uni_stream(c.conn, &c.uni_out, nullptr) != 0) return;
  c.uni_out_data.assign(c.path.own_token.begin(), c.path.own_token.end());
  ngtcp2_conn_stat stat{};
  ngtcp2_conn_get_conn_stat(c.conn, &stat);
  {
    std::lock_guard lock(c.mutex);
    c.path.message_out = Clock::now();
    c.path.half_rtt = std::chrono::nanoseconds(stat.smoothed_rtt / 2);
  }
  std::lock_guard lock(observed_mutex);
  if (observed) c.uni_out_data.insert(c.uni_out_data.end(), observed->begin(), observed->end());
}

void EndpointCore::take_path_message(ConnectionCore& c) {
  if (!options.direct_paths || c.uni_in.size() < sizeof(Token)) return;
  std::lock_guard lock(c.mutex);
  std::copy_n(c.uni_in.begin(), sizeof(Token), c.path.peer_token.begin());
  c.path.peer_known = true;
  std::string_view rest(reinterpret_cast<const char*>(c.uni_in.data()) + sizeof(Token),
                        c.uni_in.size() - sizeof(Token));
  if (auto address = parse_address(rest)) c.path.candidates.push_back(*address);
  c.path.message_in = Clock::now();
}

void EndpointCore::send_probe(ConnectionCore& c, std::uint8_t kind, const asio::ip::udp::endpoint& to) {
  auto bytes = probe::make(static_cast<probe::Kind>(kind), c.path.peer_token);
  asio::error_code ec;
  udp_.send_to(asio::buffer(bytes), to, 0, ec);
}

void EndpointCore::maintain_path(ConnectionCore& c, Clock::time_point now) {
  std::lock_guard lock(c.mutex);
  DirectPath& p = c.path;
  if (!p.peer_known || c.state != ConnectionCore::State::open) return;
  if (p.active && now - p.last_pong > kDirectLost) p.active.reset();
  if (p.active) {
    if (now - p.last_probe >= kHoldEvery) {
      p.last_probe = now;
      send_probe(c, probe::ping, *p.active);
    }
    return;
  }
  // Both ends start probing when both have the other's message, which is
  // half a round trip after each sent its own: the first probes then cross
  // in flight, and each passes the other's NAT after it opened a mapping. A
  // probe that arrives before the far end's own left would leave state in
  // its NAT that moves the far end's mapping to another port.
  if (p.message_out == Clock::time_point{}) return;
  if (p.search_from == Clock::time_point{}) p.search_from = std::max(p.message_in, p.message_out + p.half_rtt);
  if (now < p.search_from) return;
  if (now - p.search_from > kSearchFor) {
    if (now - p.search_from < kSearchFor + kSearchPause) return;
    p.search_from = now;
  }
  if (now - p.last_probe < kSearchEvery) return;
  p.last_probe = now;
  bool opening = now - p.search_from < kOpenFor;
  asio::error_code ec;
  if (opening) udp_.set_option(asio::ip::unicast::hops(kOpenerHops), ec);
  for (auto& candidate : p.candidates) send_probe(c, probe::ping, candidate);
  if (opening) udp_.set_option(asio::ip::unicast::hops(64), ec);
}

void EndpointCore::on_probe(std::span<const std::uint8_t> data, const asio::ip::udp::endpoint& from) {
  Token token;
  auto body = probe::body_of(data);
  std::copy(body.begin(), body.end(), token.begin());
  auto found = by_token_.find(token);
  if (found == by_token_.end()) return;
  auto c = found->second.lock();
  if (!c) return;
  std::uint8_t kind = probe::kind_of(data);
  std::lock_guard lock(c->mutex);
  if (!c->path.peer_known) return;
  if (kind == probe::ping) {
    send_probe(*c, probe::pong, from);
  } else if (kind == probe::pong) {
    c->path.active = from;
    c->path.last_pong = Clock::now();
  }
}

PathInfo path_info_of(const ConnectionCore& c) {
  std::lock_guard lock(c.mutex);
  PathInfo info;
  if (c.path.active) {
    info.kind = Clock::now() - c.path.last_relay_in < kRelayRecent ? PathKind::mixed : PathKind::direct;
    info.ip = c.path.active->address().to_string();
    info.port = c.path.active->port();
  }
  if (c.rtt_ms > 0 || c.state == ConnectionCore::State::open) info.rtt_ms = c.rtt_ms;
  return info;
}

}  // namespace quarn::remote
