// The direct path under a connection. Each end tells the other, on a
// unidirectional stream inside the secured connection, a token and the
// address the relay saw it at. Both then send small probes to the other's
// addresses; a probe punches the hole in the sender's NAT, and the answer to
// one proves the way works both ways. Probes carry the receiver's token, so
// only the peer of the connection can open or hold a direct path.
//
// A probe that reaches a NAT before its host opened a mapping towards the
// sender leaves state there for the NAT's UDP timeout (30 s in Linux),
// and the host's own mapping towards that sender then gets another port,
// which the sender's NAT does not let in. So no end sends a full probe to
// the other's NAT before the other has opened its own: searches start from
// path messages, which both ends see in one order. The receiver of a
// message sends openers (probes that die two hops out, after they opened
// its NAT) before its acknowledgement leaves; the sender sends openers from
// the moment it sends and full probes only once the message is
// acknowledged. A message goes out when a connection opens, when an end's
// public address changes, and, from the dialing end, soon after a direct
// path is lost and again after each search that failed, once both ends
// were quiet long enough for what the failed probes left in the NATs to
// expire.

#include <algorithm>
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
// A failed search is followed by this long without a probe from either end,
// longer than NATs keep the state of probes nobody answered (30 s for UDP
// in Linux), so the next search meets clean NATs.
constexpr auto kSearchPause = std::chrono::seconds(35);
// A lost direct path is searched for again this soon: time for the relay
// to tell us our public address, should it have moved, whose message then
// starts the search instead.
constexpr auto kSearchAfterLoss = std::chrono::seconds(1);
// Openers live two hops: far enough to open our own NAT's mapping, too
// short to reach the peer's NAT. The receiver of a path message sends only
// openers this long, while the sender's openers, which left before, pass
// its NAT.
constexpr int kOpenerHops = 2;
constexpr auto kOpenFor = std::chrono::milliseconds(400);
// A direct path whose probes went unanswered this long is given up.
constexpr auto kDirectLost = std::chrono::seconds(4);
// Packets from the relay within this time make a direct connection "mixed".
constexpr auto kRelayRecent = std::chrono::seconds(2);
// Addresses the peer was seen at or told of, the latest kept.
constexpr std::size_t kMaxCandidates = 4;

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

// Adds `address` as the latest candidate; false when it was one already.
bool add_candidate(DirectPath& p, const asio::ip::udp::endpoint& address) {
  auto known = std::find(p.candidates.begin(), p.candidates.end(), address);
  bool fresh = known == p.candidates.end();
  if (!fresh) p.candidates.erase(known);
  p.candidates.push_back(address);
  if (p.candidates.size() > kMaxCandidates) p.candidates.erase(p.candidates.begin());
  return fresh;
}

bool awaiting_ack(const ConnectionCore& c) { return c.uni_out >= 0 && c.uni_out_acked < c.uni_out_data.size(); }

// A peer that allows no further path message a while after it had our
// last one searches on its own clock, as builds before synchronized
// searches did; so do we with it.
bool peer_takes_messages(const ConnectionCore& c, Clock::time_point now) {
  return c.uni_out < 0 || awaiting_ack(c) || now - c.uni_out_acked_at < std::chrono::seconds(2) ||
         ngtcp2_conn_get_streams_uni_left(c.conn) > 0;
}

// Which end starts the searches after the first: the dialing one, or both
// with a peer that takes no messages.
bool drives_searches(const ConnectionCore& c, Clock::time_point now) {
  return !c.server || !peer_takes_messages(c, now);
}

}  // namespace

void EndpointCore::send_path_message(const std::shared_ptr<ConnectionCore>& c) {
  c->path_message_due = false;
  if (!options.direct_paths) return;
  auto now = Clock::now();
  if (c->uni_out >= 0) {
    // One message at a time: the last one is still on its way, so it goes
    // out when that one was acknowledged.
    if (awaiting_ack(*c)) {
      c->path_message_due = true;
      return;
    }
    if (!peer_takes_messages(*c, now)) {
      std::lock_guard lock(c->mutex);
      c->path.open_until = now + kOpenFor;
      c->path.search_until = now + kSearchFor;
      c->path.search_at = {};
      return;
    }
  }
  std::int64_t sid = -1;
  if (ngtcp2_conn_open_uni_stream(c->conn, &sid, nullptr) != 0) return;
  c->uni_out = sid;
  c->uni_out_sent = 0;
  c->uni_out_acked = 0;
  c->uni_out_data.assign(c->path.own_token.begin(), c->path.own_token.end());
  {
    std::lock_guard lock(observed_mutex);
    if (observed) c->uni_out_data.insert(c->uni_out_data.end(), observed->begin(), observed->end());
  }
  {
    std::lock_guard lock(c->mutex);
    DirectPath& p = c->path;
    p.search_until = std::max(p.search_until, now + kSearchFor);
    p.search_at = {};
    if (p.peer_known && !p.active) {
      p.last_probe = now;
      probe_candidates(*c, true);
    }
  }
  post_flush(c);
}

void EndpointCore::take_path_message(ConnectionCore& c) {
  if (!options.direct_paths || c.uni_in.size() < sizeof(Token)) return;
  auto now = Clock::now();
  std::lock_guard lock(c.mutex);
  DirectPath& p = c.path;
  std::copy_n(c.uni_in.begin(), sizeof(Token), p.peer_token.begin());
  p.peer_known = true;
  std::string_view rest(reinterpret_cast<const char*>(c.uni_in.data()) + sizeof(Token),
                        c.uni_in.size() - sizeof(Token));
  if (auto address = parse_address(rest)) add_candidate(p, *address);
  p.open_until = now + kOpenFor;
  p.search_until = std::max(p.search_until, now + kSearchFor);
  p.search_at = {};
  // This runs while the packet is read, so the openers leave before the
  // acknowledgement, after which the sender's full probes follow.
  if (!p.active) {
    p.last_probe = now;
    probe_candidates(c, true);
  }
}

void EndpointCore::on_path_message_acked(ConnectionCore& c, std::uint64_t end) {
  if (end < c.uni_out_data.size() || c.uni_out_acked >= c.uni_out_data.size()) {
    c.uni_out_acked = std::max(c.uni_out_acked, end);
    return;
  }
  c.uni_out_acked = end;
  auto now = Clock::now();
  c.uni_out_acked_at = now;
  std::lock_guard lock(c.mutex);
  c.path.search_until = std::max(c.path.search_until, now + kSearchFor);
}

void EndpointCore::send_probe(ConnectionCore& c, std::uint8_t kind, const asio::ip::udp::endpoint& to) {
  auto bytes = probe::make(static_cast<probe::Kind>(kind), c.path.peer_token);
  asio::error_code ec;
  udp_.send_to(asio::buffer(bytes), to, 0, ec);
}

void EndpointCore::probe_candidates(ConnectionCore& c, bool opening) {
  asio::error_code ec;
  if (opening) udp_.set_option(asio::ip::unicast::hops(kOpenerHops), ec);
  for (auto& candidate : c.path.candidates) send_probe(c, probe::ping, candidate);
  if (opening) udp_.set_option(asio::ip::unicast::hops(64), ec);
}

void EndpointCore::maintain_path(ConnectionCore& c, Clock::time_point now) {
  std::lock_guard lock(c.mutex);
  DirectPath& p = c.path;
  if (!p.peer_known || c.state != ConnectionCore::State::open) return;
  if (p.active && now - p.last_pong > kDirectLost) {
    p.active.reset();
    observe_soon_ = true;
    if (drives_searches(c, now)) p.search_at = now + kSearchAfterLoss;
  }
  if (p.active) {
    if (now - p.last_probe >= kHoldEvery) {
      p.last_probe = now;
      send_probe(c, probe::ping, *p.active);
    }
    return;
  }
  if (now < p.search_until) {
    if (now - p.last_probe < kSearchEvery) return;
    p.last_probe = now;
    probe_candidates(c, now < p.open_until || awaiting_ack(c));
    return;
  }
  if (p.search_at == Clock::time_point{} && p.search_until != Clock::time_point{} &&
      drives_searches(c, now))
    p.search_at = p.search_until + kSearchPause;
  if (p.search_at != Clock::time_point{} && now >= p.search_at) c.path_message_due = true;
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
  DirectPath& p = c->path;
  if (!p.peer_known) return;
  auto now = Clock::now();
  if (kind == probe::ping) {
    send_probe(*c, probe::pong, from);
    if (p.active == from) return;
    // The peer reached us from there: its NAT lets our answer in, and ours
    // lets its answer to a probe of ours in, so probing it back is safe
    // even while we open, and finds the path without waiting for a search.
    add_candidate(p, from);
    if (!p.active && now - p.last_probe >= kSearchEvery) {
      p.last_probe = now;
      send_probe(*c, probe::ping, from);
    }
  } else if (kind == probe::pong) {
    p.active = from;
    p.last_pong = now;
    p.search_at = {};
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
