/*
 * Brings the overlay endpoint up and down and moves packets between the network and the QUIC
 * connections. Incoming packets, from the UDP socket or the relay, meet in `on_packet`, which
 * finds their connection by its id, accepts a new one or treats them as probes. Outgoing packets
 * are written in place through `packet_room` and `packet_done` into a relay batch or a run of
 * datagrams, which the flushes send. User threads only queue work to the I/O thread, so the id map
 * and the batches have no lock. `start` must come before any traffic, and `stop` breaks the
 * reference cycles between endpoint and connections.
 */
#include "remote/endpoint_core.h"

#include <gnutls/crypto.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <cstring>
#include <future>

#include "platform/thread.h"
#include "remote/probe_layout.h"
#include "remote/quic_tls.h"

namespace quarn::remote {

namespace wire = relay_wire;

// Read from a steady clock, so setting the system's time moves no QUIC timer;
// `ConnectionCore::clock` adds its skew to this.
std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

EndpointCore::EndpointCore(const DeviceKey& device_key, const EndpointOptions& endpoint_options)
    : key(device_key), options(endpoint_options), reset_secret(reset_secret_of(device_key)) {}

EndpointCore::~EndpointCore() {
  // The threads are joined here, before the credentials they may be using are freed.
  stop();
  if (identity_) gnutls_certificate_free_credentials(identity_);
  if (relay_credentials_) gnutls_certificate_free_credentials(relay_credentials_);
}

// Runs on the caller's thread. A failure after the I/O thread was spawned leaves that thread
// running with `work_` set, which is what lets `stop` clean up after a half-finished start.
Status EndpointCore::start() {
  auto identity = make_identity_credentials(key, &EndpointCore::verify_peer);
  if (!identity) return fail(identity.error());
  identity_ = *identity;
  // Keeps `io.run()` from returning while nothing is queued yet.
  work_.emplace(io.get_executor());
  auto io_thread = platform::start_thread("quarn-overlay", "overlay endpoint", [this] { io.run(); });
  if (!io_thread) return fail("spawn overlay thread: " + io_thread.error());
  io_thread_ = std::move(*io_thread);
  gnutls_certificate_allocate_credentials(&relay_credentials_);
  if (!options.insecure_relay) gnutls_certificate_set_x509_system_trust(relay_credentials_);
  auto login = connect_relay(Clock::now() + options.bind_limit);
  if (!login) return fail(login.error().text);
  relay_ = login->channel;
  relay_token_ = login->token;
  {
    std::lock_guard lock(relay_mutex_);
    relay_online_ = true;
  }

  asio::error_code ec;
  auto udp_address = asio::ip::make_address(options.udp_host, ec);
  // Each step runs only if those before it succeeded, so `ec` ends up holding the first error.
  // Port 0 in the bind lets the system choose a free one. The buffer sizes get an error code of
  // their own, as a refusal there must not fail the start.
  if (!ec) udp_.open(udp_address.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), ec);
  if (!ec) udp_.bind({udp_address, 0}, ec);
  if (!ec) udp_.non_blocking(true, ec);
  // Large buffers ride out bursts; the system may grant less.
  asio::error_code size_ec;
  udp_.set_option(asio::socket_base::receive_buffer_size(8 << 20), size_ec);
  udp_.set_option(asio::socket_base::send_buffer_size(8 << 20), size_ec);
  if (ec) return fail("bind udp " + options.udp_host + ": " + ec.message());
  udp_out_.emplace(udp_.native_handle());
  udp_in_ = std::make_unique<platform::DatagramReceiver>(udp_.native_handle());
  asio::ip::udp::resolver resolver(io);
  auto relay_udp = resolver.resolve(options.relay_host, std::to_string(options.relay_port), ec);
  // A failed lookup is not fatal: the port stays 0, and `maintain` then sends no requests for our
  // public address.
  if (!ec && !relay_udp.empty()) relay_udp_ = *relay_udp.begin();

  auto reader = platform::start_thread("quarn-overlay-rx", "overlay endpoint", [this] { run_relay(); });
  if (!reader) return fail("spawn overlay thread: " + reader.error());
  relay_thread_ = std::move(*reader);
  // Posted only once the socket and the relay fields are set, since from here on they belong to
  // the I/O thread.
  asio::post(io, [this] {
    receive_udp();
    maintain();
  });
  // The public address is worth a short wait: without it no direct path
  // can be offered to the first peers.
  auto until = Clock::now() + std::chrono::milliseconds(1500);
  while (options.direct_paths && Clock::now() < until && !observed_address_known()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

bool EndpointCore::observed_address_known() const {
  std::lock_guard lock(observed_mutex);
  return observed.has_value();
}

void EndpointCore::stop() {
  // Empty when the endpoint never got as far as its I/O thread or was stopped already, so a
  // repeated call does nothing.
  if (!work_) return;
  std::promise<void> closed;
  auto done = closed.get_future();
  asio::post(io, [this, &closed] {
    // A copy, so the loop stays valid if closing a connection takes it out of `live_`.
    auto connections = live_;
    for (auto& c : connections) close_now(c, "endpoint closed", false);
    // What the closes put into the batches has to leave before the sender and the socket go away.
    flush_relay();
    flush_direct();
    udp_out_.reset();
    asio::error_code ec;
    udp_.close(ec);
    maintenance_.cancel();
    closed.set_value();
  });
  done.wait_for(std::chrono::seconds(5));
  // The relay thread may be reconnecting, which needs the I/O thread.
  stop_relay();
  if (relay_thread_.joinable()) relay_thread_.join();
  work_.reset();
  io.stop();
  if (io_thread_.joinable()) io_thread_.join();
  // Connections hold their endpoint by shared pointer, and these containers hold the connections.
  // Without the clearing, neither side would ever be freed.
  relay_.reset();
  by_cid_.clear();
  live_.clear();
  dirty_.clear();
  std::lock_guard lock(accept_mutex);
  accepted.clear();
}

namespace {

asio::ip::udp::endpoint endpoint_of(platform::SocketAddressBytes address) {
  asio::ip::udp::endpoint endpoint;
  // An address too long for the endpoint's storage yields the default, empty endpoint instead of
  // an overrun.
  if (address.size() > endpoint.capacity()) return endpoint;
  std::memcpy(endpoint.data(), address.data(), address.size());
  endpoint.resize(address.size());
  return endpoint;
}

platform::SocketAddressBytes address_of(const asio::ip::udp::endpoint& endpoint) {
  return {reinterpret_cast<const std::byte*>(endpoint.data()), endpoint.size()};
}

}  // namespace

void EndpointCore::receive_udp() {
  // Waits once and arms itself again at the end. Closing the socket in `stop` completes the wait
  // with an error, which ends the chain.
  udp_.async_wait(asio::ip::udp::socket::wait_read, [this](asio::error_code ec) {
    if (ec || !udp_in_) return;
    // Drain what is queued, flushing each connection the packets touched
    // once per batch: one acknowledgement per batch keeps them few, and a
    // batch small against the window keeps the sender busy meanwhile.
    std::size_t batch = 0;
    // Bounded so that a steady stream of packets can't starve timers and posted work; whatever is
    // left makes the next wait complete at once.
    for (int round = 0; round < 16; ++round) {
      auto runs = udp_in_->receive();
      if (!runs || runs->empty()) break;
      for (const auto& run : *runs) {
        PacketSource from;
        from.udp = endpoint_of(run.from);
        // A run is several datagrams joined, all `segment` long but perhaps the last: 3000 bytes
        // with a segment of 1200 are packets of 1200, 1200 and 600.
        for (std::size_t at = 0; at < run.bytes.size(); at += run.segment) {
          auto packet = run.bytes.subspan(at, std::min(run.segment, run.bytes.size() - at));
          on_packet(packet, from);
          batch += packet.size();
          if (batch >= kAckBatch) {
            flush_dirty();
            batch = 0;
          }
        }
      }
    }
    flush_dirty();
    receive_udp();
  });
}

// Only one room is open at a time, for both ways together, and growing the batch may move it, so a
// span from an earlier room must not be kept. `packet_done` must get the same `direct` as this
// call, or it would trim the wrong buffer.
std::span<std::uint8_t> EndpointCore::packet_room(ConnectionCore& c,
                                                  const std::optional<asio::ip::udp::endpoint>& direct) {
  if (!direct) {
    if (!room_open_) {
      room_at_ = relay_batch_.size();
      relay_batch_.resize(room_at_ + wire::kHeadSize + c.route.size() + kRelayPacketSize);
      // The destination's key goes ahead of the packet now; the head needs the final length, so
      // `packet_done` writes it.
      std::copy(c.route.begin(), c.route.end(), relay_batch_.begin() + static_cast<std::ptrdiff_t>(room_at_ + wire::kHeadSize));
      room_open_ = true;
    }
    return std::span(relay_batch_).subspan(room_at_ + wire::kHeadSize + c.route.size(), kRelayPacketSize);
  }
  if (!room_open_) {
    // The packet's size isn't known yet, so the run must have space for a full one. The flush
    // comes before `room_at_` is taken because it empties the buffer.
    if (!udp_run_.empty() &&
        (udp_run_closed_ || *direct != udp_run_to_ ||
         udp_run_.size() + kPacketSize > platform::DatagramSender::kMaxRun ||
         udp_run_count_ == platform::DatagramSender::kMaxDatagrams))
      flush_direct();
    if (udp_run_.empty()) udp_run_to_ = *direct;
    room_at_ = udp_run_.size();
    udp_run_.resize(room_at_ + kPacketSize);
    room_open_ = true;
  }
  return std::span(udp_run_).subspan(room_at_, kPacketSize);
}

void EndpointCore::packet_done(const std::optional<asio::ip::udp::endpoint>& direct, std::size_t size) {
  room_open_ = false;
  if (!direct) {
    if (size == 0) {
      relay_batch_.resize(room_at_);
      return;
    }
    std::size_t body = std::tuple_size_v<EndpointId> + size;
    wire::put_head(relay_batch_.data() + room_at_, wire::Type::send, body);
    relay_batch_.resize(room_at_ + wire::kHeadSize + body);
    if (relay_batch_.size() > 256 * 1024) flush_relay();
    return;
  }
  // Cuts the room down to what was written. Packets of 1200, 1200 and 700 make a run of 3100 bytes
  // with a segment of 1200; the 700 closes it, as only the last may be shorter, and the next
  // `packet_room` flushes it.
  udp_run_.resize(room_at_ + size);
  if (size == 0) return;
  // After a 700-byte packet, one of 1200 can't share the segment. It is copied out first, because
  // the flush clears the buffer it lies in; the 700 goes out alone and the 1200 opens a new run.
  if (udp_run_count_ > 0 && size > udp_segment_) {
    // Longer than the run's others: it starts a run of its own.
    std::vector<std::uint8_t> packet(udp_run_.begin() + static_cast<std::ptrdiff_t>(room_at_), udp_run_.end());
    udp_run_.resize(room_at_);
    flush_direct();
    udp_run_.assign(packet.begin(), packet.end());
    udp_run_to_ = *direct;
  }
  if (udp_run_count_ == 0 || udp_run_.size() == size) {
    udp_run_count_ = 0;
    udp_segment_ = size;
  } else if (size < udp_segment_) {
    udp_run_closed_ = true;
  }
  ++udp_run_count_;
}

// Must not run while a room is open in the run: it would send the unfinished room and clear the
// memory the library is writing to. The same holds for `flush_relay` and its batch.
void EndpointCore::flush_direct() {
  if (udp_run_.empty()) return;
  // A full socket buffer loses the packets; QUIC sends them again.
  if (udp_out_) (void)udp_out_->send(address_of(udp_run_to_), udp_run_, udp_segment_);
  udp_run_.clear();
  udp_run_count_ = 0;
  udp_run_closed_ = false;
}

void EndpointCore::flush_relay() {
  if (relay_batch_.empty()) return;
  if (relay_) (void)relay_->write(relay_batch_);
  // Cleared even when the relay is down, so the batch can't grow through an outage; QUIC recovers
  // the lost packets.
  relay_batch_.clear();
}

void EndpointCore::maintain() {
  auto now = Clock::now();
  if (now - last_relay_ping_ > std::chrono::seconds(10)) {
    last_relay_ping_ = now;
    wire::append(relay_batch_, wire::Type::ping, {});
  }
  bool known = observed_address_known();
  // Zeroing the time makes the check below pass at once, unless a request went out within the last
  // second. `maintain_path` sets the flag further down, so it takes effect on the next pass.
  if (observe_soon_ && now - last_observe_ > std::chrono::seconds(1)) last_observe_ = {};
  observe_soon_ = false;
  if (options.direct_paths && relay_udp_.port() != 0 &&
      now - last_observe_ > (known ? std::chrono::seconds(20) : std::chrono::milliseconds(200))) {
    last_observe_ = now;
    std::vector<std::uint8_t> datagram(std::begin(wire::kObserveMagic), std::end(wire::kObserveMagic));
    datagram.insert(datagram.end(), relay_token_.begin(), relay_token_.end());
    asio::error_code ec;
    udp_.send_to(asio::buffer(datagram), relay_udp_, 0, ec);
  }
  std::optional<std::string> address;
  {
    std::lock_guard lock(observed_mutex);
    address = observed;
  }
  // `announced_` is empty until the first address arrives, so learning it prompts no messages
  // here; only a later change does.
  if (address && announced_ && *address != *announced_)
    for (auto& c : live_) c->path_message_due = true;
  if (address) announced_ = std::move(address);
  for (auto& c : live_) {
    maintain_path(*c, now);
    // `maintain_path` only sets the flag because it holds the connection's mutex, which
    // `send_path_message` locks itself. That one posts its flush, so `live_` isn't changed under
    // this loop.
    if (c->path_message_due && c->ending == ConnectionCore::Ending::live) send_path_message(c);
  }
  if (now - last_admission_sweep_ > std::chrono::seconds(1)) {
    last_admission_sweep_ = now;
    admission_.sweep(now);
  }
  flush_relay();
  maintenance_.expires_after(std::chrono::milliseconds(100));
  maintenance_.async_wait([this](asio::error_code ec) {
    if (!ec) maintain();
  });
}

void EndpointCore::on_packet(std::span<const std::uint8_t> data, const PacketSource& from) {
  if (data.empty()) return;
  if (probe::is_probe(data)) {
    if (from.relay_sender) on_revive_probe(data, *from.relay_sender);
    else on_probe(data, from.udp);
    return;
  }
  ngtcp2_version_cid vc{};
  // Short headers don't carry the length of their id, so the fixed length of the ids we issue has
  // to be supplied.
  if (ngtcp2_pkt_decode_version_cid(&vc, data.data(), data.size(), kCidLength) != 0) return;
  std::string dcid(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen);
  auto found = by_cid_.find(dcid);
  if (found == by_cid_.end()) {
    // The top bit marks a long header, which handshake packets have; a short one belongs to a
    // connection this endpoint doesn't know.
    if (data[0] & 0x80) accept_initial(data, from);
    else on_unknown_short_packet(data, vc, from);
    return;
  }
  // A copy of the pointer, not a reference into the map: reading the packet may unregister this
  // very id.
  auto c = found->second;
  read_packet(c, data, from);
}

void EndpointCore::register_cid(ConnectionCore& c, const ngtcp2_cid& cid) {
  std::string text(reinterpret_cast<const char*>(cid.data), cid.datalen);
  by_cid_[text] = c.shared_from_this();
  c.cids.insert(text);
}

void EndpointCore::unregister_cid(ConnectionCore& c, const ngtcp2_cid& cid) {
  std::string text(reinterpret_cast<const char*>(cid.data), cid.datalen);
  // This may drop an owning reference, so the caller must hold another for `c` to outlive the next
  // line.
  by_cid_.erase(text);
  c.cids.erase(text);
}

void EndpointCore::post_flush(const std::shared_ptr<ConnectionCore>& c) {
  post_for(c, [this](const std::shared_ptr<ConnectionCore>& c) {
    {
      std::lock_guard lock(c->mutex);
      // Cleared before the flush, so that a request made while it runs can queue another.
      c->flush_posted = false;
    }
    flush(c);
  });
}

void EndpointCore::post_deadline(const std::shared_ptr<ConnectionCore>& c, std::uint64_t number,
                                 std::chrono::milliseconds limit) {
  post_for(c, [this, number, limit](const std::shared_ptr<ConnectionCore>& c) {
    if (!c->deadline_timer) c->deadline_timer = std::make_unique<asio::steady_timer>(io);
    c->deadline_timer->expires_after(limit);
    // The connection owns the timer, so a strong reference in its handler would keep the
    // connection alive.
    std::weak_ptr<ConnectionCore> weak = c;
    c->deadline_timer->async_wait([this, weak, number](asio::error_code ec) {
      auto c = weak.lock();
      if (ec || !c) return;
      {
        std::lock_guard lock(c->mutex);
        // Setting a new expiry can't recall a handler that is already queued. If deadline 1
        // expired just as deadline 2 was set, its number no longer matches and it leaves the
        // connection alone.
        if (!c->deadline_armed || c->deadline_number != number) return;
        c->deadline_armed = false;
        c->deadline_fired = true;
      }
      finish(c, "local:time limit");
      close_now(c, "time limit", true);
    });
  });
}

void EndpointCore::post_extend(const std::shared_ptr<ConnectionCore>& c) {
  post_for(c, [this](const std::shared_ptr<ConnectionCore>& c) {
    std::uint64_t consumed;
    {
      std::lock_guard lock(c->mutex);
      consumed = c->consumed;
      // Taken and zeroed under one lock, so bytes are credited once: three reads of 1000 before
      // this runs give one extension of 3000, to the stream's window and the connection's. The
      // flush then tells the peer.
      c->consumed = 0;
      c->extend_posted = false;
      if (c->state == ConnectionCore::State::closed) return;
    }
    if (c->stream_id >= 0) ngtcp2_conn_extend_max_stream_offset(c->conn, c->stream_id, consumed);
    ngtcp2_conn_extend_max_offset(c->conn, consumed);
    flush(c);
  });
}

// Returns at once with the connection still `connecting`; the outcome shows in `state` and
// `failure`. The caller must keep the pointer, as the queued work holds it weakly and does nothing
// if it is gone.
std::shared_ptr<ConnectionCore> EndpointCore::dial(const EndpointId& route, const EndpointId& pin,
                                                   std::string_view alpn) {
  auto c = std::make_shared<ConnectionCore>(shared_from_this(), false);
  c->route = route;
  c->pin = pin;
  c->alpn = alpn.empty() ? std::string(kAlpn) : std::string(alpn);
  post_for(c, [this](const std::shared_ptr<ConnectionCore>& c) {
    ngtcp2_cid dcid{}, scid{};
    // The first destination id is only a random placeholder until the server picks its own. Our
    // source id must have `kCidLength`, or `on_packet` couldn't read it from short headers.
    dcid.datalen = 18;
    scid.datalen = kCidLength;
    gnutls_rnd(GNUTLS_RND_NONCE, dcid.data, dcid.datalen);
    gnutls_rnd(GNUTLS_RND_NONCE, scid.data, scid.datalen);
    auto made = init_connection(c, &dcid, &scid, nullptr, NGTCP2_PROTO_VER_V1);
    if (!made) {
      std::lock_guard lock(c->mutex);
      c->state = ConnectionCore::State::closed;
      c->failure = DialError{DialFailure::retryable, made.error()};
      c->changed.notify_all();
      return;
    }
    flush(c);
  });
  return c;
}

void EndpointCore::accept_initial(std::span<const std::uint8_t> data, const PacketSource& from) {
  ngtcp2_pkt_hd hd{};
  if (ngtcp2_accept(&hd, data.data(), data.size()) != 0) return;
  // The relay vouches for its sender's key; a UDP sender is its address,
  // whatever port it sends from.
  std::string source = from.relay_sender
                           ? "relay " + std::string(from.relay_sender->begin(), from.relay_sender->end())
                           : "udp " + from.udp.address().to_string();
  // Asked before anything is allocated for the connection, so a refused source costs only the
  // parsing of its packet.
  if (!admission_.admit(source, Clock::now())) return;
  auto c = std::make_shared<ConnectionCore>(shared_from_this(), true);
  c->admitted_from = std::move(source);
  if (from.relay_sender) {
    c->route = *from.relay_sender;
  } else {
    c->path.active = from.udp;  // a peer that found us directly is answered directly
  }
  c->alpn = kAlpn;
  ngtcp2_cid scid{};
  scid.datalen = kCidLength;
  gnutls_rnd(GNUTLS_RND_NONCE, scid.data, scid.datalen);
  if (!init_connection(c, &hd.scid, &scid, &hd.dcid, hd.version)) {
    forget(c);
    return;
  }
  // The client keeps using the id it made up until it learns ours. Without this entry, a repeated
  // first packet would be taken for another new connection.
  register_cid(*c, hd.dcid);
  read_packet(c, data, from);
}

// Clearing the source makes a second call harmless, so each admission is given back once; dialed
// connections never have one.
void EndpointCore::settle_admission(ConnectionCore& c) {
  if (c.admitted_from.empty()) return;
  admission_.settled(c.admitted_from);
  c.admitted_from.clear();
}

}  // namespace quarn::remote
