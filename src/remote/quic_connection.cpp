/*
 * Runs QUIC connections on ngtcp2: sets them up with a TLS session, feeds received packets in and
 * turns queued bytes into packets. read_packet hands a packet to ngtcp2, whose callbacks store
 * stream data, free acknowledged chunks and move the state on; it then marks the connection dirty,
 * and flush_dirty writes the answers for the whole batch. flush also arms the timer, whose handler
 * leads back to flush. What readers and writers share is kept under the connection's mutex; the
 * ngtcp2 object has no lock, so calls that touch it must not overlap.
 */
#include <gnutls/crypto.h>

#include <asio/post.hpp>

#include "remote/endpoint_core.h"
#include "remote/quic_tls.h"

namespace quarn::remote {
namespace {

// A data stream starts with 4 MiB of credit. init_connection derives the rest: the connection
// starts at 8 MiB, and ngtcp2's tuning may grow a stream's window to 16 MiB and the connection's
// to 24 MiB.
constexpr std::uint64_t kStreamWindow = 4 * 1024 * 1024;
// Enough for a writer's steady stream; the rest goes back to the system.
constexpr std::size_t kSpareChunks = 16;

ConnectionCore* core_of(void* user_data) { return static_cast<ConnectionCore*>(user_data); }

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<ConnectionCore*>(ref->user_data)->conn;
}

// A path ngtcp2 sees as fixed; which way a packet really goes is ours to pick.
struct VirtualPath {
  ngtcp2_sockaddr_in6 local{}, remote{};
  ngtcp2_path path{};
  VirtualPath() {
    local.sin6_family = NGTCP2_AF_INET6;
    remote.sin6_family = NGTCP2_AF_INET6;
    remote.sin6_port = 1;
    path.local = {reinterpret_cast<ngtcp2_sockaddr*>(&local), sizeof local};
    path.remote = {reinterpret_cast<ngtcp2_sockaddr*>(&remote), sizeof remote};
  }
};
// Creation and each ngtcp2_conn_read_pkt get this same path, so a packet that came another way
// does not look to ngtcp2 like a peer that moved.
VirtualPath& virtual_path() {
  static VirtualPath path;
  return path;
}

void random_bytes(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) {
  gnutls_rnd(GNUTLS_RND_RANDOM, dest, len);
}

// The reset token is computed from the endpoint's secret and the id, so with that secret the id
// alone is enough to compute it again. The id is registered here, before the peer hears of it, or
// packets sent to it would find no connection.
int new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen,
                      void* user_data) {
  auto* c = core_of(user_data);
  gnutls_rnd(GNUTLS_RND_NONCE, cid->data, cidlen);
  cid->datalen = cidlen;
  if (ngtcp2_crypto_generate_stateless_reset_token(token, c->endpoint->reset_secret.data(),
                                                   c->endpoint->reset_secret.size(), cid) != 0)
    return NGTCP2_ERR_CALLBACK_FAILURE;
  c->endpoint->register_cid(*c, *cid);
  return 0;
}

int remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
  auto* c = core_of(user_data);
  c->endpoint->unregister_cid(*c, *cid);
  return 0;
}

int recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream_id, std::uint64_t,
                     const std::uint8_t* data, std::size_t datalen, void* user_data, void*) {
  auto* c = core_of(user_data);
  c->endpoint->on_stream_data(*c, flags, stream_id, {data, datalen});
  return 0;
}

int acked_stream_data_offset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t offset,
                             std::uint64_t datalen, void* user_data, void*) {
  auto* c = core_of(user_data);
  c->endpoint->on_acked(*c, stream_id, offset + datalen);
  return 0;
}

int stream_open(ngtcp2_conn*, std::int64_t stream_id, void* user_data) {
  auto* c = core_of(user_data);
  c->endpoint->on_stream_open(c->shared_from_this(), stream_id);
  return 0;
}

int handshake_confirmed(ngtcp2_conn*, void* user_data) {
  auto* c = core_of(user_data);
  if (!c->server) c->endpoint->on_handshake_done(c->shared_from_this());
  return 0;
}

int handshake_completed(ngtcp2_conn*, void* user_data) {
  // A server knows the client's key is checked once its handshake is done;
  // a client waits for the confirmation that the server checked ours.
  auto* c = core_of(user_data);
  if (c->server) c->endpoint->on_handshake_done(c->shared_from_this());
  return 0;
}

int extend_max_stream_data(ngtcp2_conn*, std::int64_t, std::uint64_t, void* user_data, void*) {
  core_of(user_data)->stream_blocked = false;
  return 0;
}

ngtcp2_callbacks make_callbacks(bool server) {
  ngtcp2_callbacks cb{};
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = random_bytes;
  cb.get_new_connection_id = new_connection_id;
  cb.remove_connection_id = remove_connection_id;
  cb.recv_stream_data = recv_stream_data;
  cb.acked_stream_data_offset = acked_stream_data_offset;
  cb.stream_open = stream_open;
  cb.handshake_completed = handshake_completed;
  cb.handshake_confirmed = handshake_confirmed;
  cb.extend_max_stream_data = extend_max_stream_data;
  return cb;
}

}  // namespace

// The timer takes io from the member endpoint because owner is already moved from, so endpoint
// must stay declared before timer. conn_ref keeps this object's address, so the object must not
// move.
ConnectionCore::ConnectionCore(std::shared_ptr<EndpointCore> owner, bool is_server)
    : endpoint(std::move(owner)), server(is_server), timer(endpoint->io) {
  conn_ref.get_conn = get_conn;
  conn_ref.user_data = this;
  gnutls_rnd(GNUTLS_RND_NONCE, path.own_token.data(), path.own_token.size());
}

// Either pointer is null if init_connection stopped early. The connection goes first because it
// refers to the session.
ConnectionCore::~ConnectionCore() {
  if (conn) ngtcp2_conn_del(conn);
  if (tls) gnutls_deinit(tls);
}

// Entry into the id, live and token tables comes last, so a failure before that leaves c in none
// of them, and c's destructor frees what was made.
Status EndpointCore::init_connection(const std::shared_ptr<ConnectionCore>& c, const ngtcp2_cid* dcid,
                                     const ngtcp2_cid* scid, const ngtcp2_cid* original_dcid,
                                     std::uint32_t version) {
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ns();
  // The size of each packet is the buffer's, picked by its path; the
  // library's own limit only caps it.
  settings.max_tx_udp_payload_size = std::max(kPacketSize, kRelayPacketSize);
  settings.no_tx_udp_payload_size_shaping = 1;
  settings.no_pmtud = 1;
  settings.max_window = 6 * kStreamWindow;
  settings.max_stream_window = 4 * kStreamWindow;
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  // The client opens the one two-way stream for data, so it grants the server none. The single
  // one-way stream carries path messages; on_stream_data grants the next when one ends.
  params.initial_max_streams_bidi = c->server ? 1 : 0;
  params.initial_max_streams_uni = 1;
  params.initial_max_stream_data_bidi_local = kStreamWindow;
  params.initial_max_stream_data_bidi_remote = kStreamWindow;
  params.initial_max_stream_data_uni = 64 * 1024;
  params.initial_max_data = 2 * kStreamWindow;
  params.max_idle_timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(kMaxIdle).count();
  if (original_dcid) params.original_dcid = *original_dcid;
  // Every packet to us keeps its fixed bit, so a probe is never mistaken
  // for one (nor one for a probe, should a peer grease anyway).
  params.grease_quic_bit = 0;
  if (c->server) {
    // The client learns the token of our first id here, of later ones with them.
    params.stateless_reset_token_present = 1;
    if (ngtcp2_crypto_generate_stateless_reset_token(params.stateless_reset_token, reset_secret.data(),
                                                     reset_secret.size(), scid) != 0)
      return fail("quic connection: no stateless reset token");
  }

  auto session = make_quic_session(c->server, identity_, c->alpn);
  if (!session) return fail(session.error());
  c->tls = *session;
  // ngtcp2's gnutls helpers expect a conn_ref behind this pointer, not the ConnectionCore itself,
  // and verify_peer unwraps it the same way.
  gnutls_session_set_ptr(c->tls, &c->conn_ref);

  ngtcp2_callbacks callbacks = make_callbacks(c->server);
  int rc = c->server ? ngtcp2_conn_server_new(&c->conn, dcid, scid, &virtual_path().path, version,
                                              &callbacks, &settings, &params, nullptr, c.get())
                     : ngtcp2_conn_client_new(&c->conn, dcid, scid, &virtual_path().path, version,
                                              &callbacks, &settings, &params, nullptr, c.get());
  if (rc != 0) return fail(std::string("quic connection: ") + ngtcp2_strerror(rc));
  ngtcp2_conn_set_tls_native_handle(c->conn, c->tls);
  ngtcp2_conn_set_keep_alive_timeout(
      c->conn, std::chrono::duration_cast<std::chrono::nanoseconds>(kKeepAlive).count());
  register_cid(*c, *scid);
  live_.insert(c);
  by_token_[c->path.own_token] = c;
  return {};
}

// Runs inside the TLS handshake, which a negative result ends. A set pin must match the key, and a
// server also asks admit. c->peer is written last, so it holds a key that passed these checks.
int EndpointCore::verify_peer(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  auto* c = static_cast<ConnectionCore*>(ref->user_data);
  auto key = peer_public_key(session);
  if (!key) {
    c->local_refusal = "the peer showed no Ed25519 key";
    return -1;
  }
  if (c->pin && *key != *c->pin) {
    c->local_refusal = "the peer's key " + endpoint_id_text(*key) +
                       " is not the endpoint id dialled";
    return -1;
  }
  if (c->server) {
    std::function<bool(const EndpointId&)> admit;
    {
      // admit is copied under the lock and called after it, so a slow callback does not hold up
      // accept_mutex and may take it itself.
      std::lock_guard lock(c->endpoint->accept_mutex);
      admit = c->endpoint->admit;
    }
    if (admit && !admit(*key)) return -1;
  }
  std::lock_guard lock(c->mutex);
  c->peer = *key;
  return 0;
}

void EndpointCore::read_packet(const std::shared_ptr<ConnectionCore>& c, std::span<const std::uint8_t> data,
                               const PacketSource& from) {
  if (!c->conn) return;
  switch (c->ending) {
    case ConnectionCore::Ending::closing: answer_in_closing(*c); return;
    case ConnectionCore::Ending::draining:
    case ConnectionCore::Ending::gone: return;
    default: break;
  }
  auto now = Clock::now();
  {
    std::lock_guard lock(c->mutex);
    if (from.relay_sender) c->path.last_relay_in = now;
  }
  // The first packet through the relay after a silence says the peer is
  // back there: what waits for its acknowledgement goes again at once.
  bool after_silence = from.relay_sender && c->last_packet_in != Clock::time_point{} &&
                       now - c->last_packet_in > kSilence;
  ngtcp2_pkt_info pi{};
  // The callbacks run inside this call, and ngtcp2 forbids writing packets from them, so answers
  // wait for flush.
  int rc = ngtcp2_conn_read_pkt(c->conn, &virtual_path().path, &pi, data.data(), data.size(), c->clock());
  if (rc != 0) {
    if (rc == NGTCP2_ERR_DRAINING || rc == NGTCP2_ERR_CLOSING) {
      ngtcp2_connection_close_error ccerr{};
      ngtcp2_conn_get_connection_close_error(c->conn, &ccerr);
      std::string reason;
      if (ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT && ccerr.error_code != 0) {
        std::uint64_t code = ccerr.error_code;
        // TLS alerts travel as 0x100 plus the alert number: 0x12a is 298, and 298 - 256 gives
        // "peer alert 42". Code 0 and application closes leave the reason empty.
        if (code > NGTCP2_CRYPTO_ERROR && code <= NGTCP2_CRYPTO_ERROR + 255)
          reason = "peer alert " + std::to_string(code - NGTCP2_CRYPTO_ERROR);
        else
          reason = "peer error " + std::to_string(code);
      }
      finish(c, reason);
      start_draining(c);
      return;
    }
    if (rc == NGTCP2_ERR_DROP_CONN) {
      finish(c, "connection dropped");
      forget(c);
      return;
    }
    fail_with_liberr(c, rc);
    return;
  }
  // Set after after_silence was worked out from the old time; the other way round the gap would be
  // zero and revive would not run.
  c->last_packet_in = now;
  c->last_packet_in_clock = c->clock();
  if (after_silence) revive(c);
  else c->revived = false;
  // Answering once per batch of packets, not per packet, keeps ACKs few.
  if (!c->dirty) {
    c->dirty = true;
    dirty_.push_back(c);
  }
}

void EndpointCore::flush_dirty() {
  // The list is moved out first, so a connection marked dirty during a flush lands in the new list
  // instead of disturbing this loop.
  auto batch = std::move(dirty_);
  dirty_.clear();
  for (auto& c : batch) {
    c->dirty = false;
    flush(c);
  }
  flush_relay();
}

void EndpointCore::arm_timer(const std::shared_ptr<ConnectionCore>& c) {
  bool lingering = c->ending == ConnectionCore::Ending::lingering;
  ngtcp2_tstamp expiry = held_expiry(*c, ngtcp2_conn_get_expiry(c->conn));
  if (expiry == UINT64_MAX && !lingering) return;
  std::uint64_t now = c->clock();
  // A deadline already past must give zero, as the unsigned difference would wrap: expiry
  // 5,000,000 at 2,000,000 waits 3 ms, at 6,000,000 not at all.
  Clock::duration wait = std::chrono::nanoseconds(expiry > now ? expiry - now : 0);
  if (lingering) wait = std::min(wait, std::max(c->ending_until - Clock::now(), Clock::duration::zero()));
  c->timer.expires_after(wait);
  // The weak pointer keeps a pending wait from holding a forgotten connection alive. expires_after
  // has cancelled the earlier wait, whose handler leaves through ec, but one already queued still
  // runs, hence the check of ending.
  std::weak_ptr<ConnectionCore> weak = c;
  c->timer.async_wait([this, weak](asio::error_code ec) {
    auto c = weak.lock();
    if (ec || !c) return;
    if (c->ending != ConnectionCore::Ending::live && c->ending != ConnectionCore::Ending::lingering) return;
    // This just settles what is due, such as lost packets; flush sends it and arms the next wait.
    // QUIC ends an idle connection silently, so it is forgotten without a draining period.
    int rc = ngtcp2_conn_handle_expiry(c->conn, c->clock());
    if (rc == NGTCP2_ERR_IDLE_CLOSE) {
      finish(c, "idle timeout");
      forget(c);
      return;
    }
    if (rc != 0) {
      fail_with_liberr(c, rc);
      return;
    }
    flush(c);
  });
}

// Each round makes one write call. A path message goes first, then stream data; with neither, sid
// stays -1 and the call writes acknowledgements and other control frames, or finishes a packet
// begun earlier. The MORE flag lets several rounds fill one packet, so budget counts finished
// packets, not rounds.
void EndpointCore::flush(const std::shared_ptr<ConnectionCore>& c) {
  if (!c->conn || (c->ending != ConnectionCore::Ending::live && c->ending != ConnectionCore::Ending::lingering))
    return;
  bool lingering = c->ending == ConnectionCore::Ending::lingering;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  c->stream_blocked = false;
  std::optional<asio::ip::udp::endpoint> direct;
  {
    std::lock_guard lock(c->mutex);
    direct = c->path.active;
  }
  // Packets before the thread turns to other work; the rest follow after it.
  int budget = 256;
  while (budget > 0) {
    std::int64_t sid = -1;
    std::array<ngtcp2_vec, 64> vec{};
    std::size_t vcount = 0;
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
    bool uni = false, with_fin = false;
    if (c->uni_out >= 0 && c->uni_out_sent < c->uni_out_data.size()) {
      sid = c->uni_out;
      uni = true;
      vec[0] = {c->uni_out_data.data() + c->uni_out_sent, c->uni_out_data.size() - c->uni_out_sent};
      vcount = 1;
      flags = NGTCP2_WRITE_STREAM_FLAG_MORE | NGTCP2_WRITE_STREAM_FLAG_FIN;
    } else if (c->stream_id >= 0 && !c->stream_blocked) {
      std::lock_guard lock(c->mutex);
      // Collects the unsent bytes. With chunks at 0 (1000 bytes) and 1000 (500 bytes) and
      // sent_offset 600, the first gives 400 bytes from position 600, the second all 500. ngtcp2
      // keeps these pointers for resending, so a chunk's bytes must not move until on_acked drops
      // it.
      std::uint64_t at = c->sent_offset;
      for (auto& chunk : c->chunks) {
        if (vcount == vec.size()) break;
        std::uint64_t end = chunk.start + chunk.data.size();
        if (end <= at) continue;
        std::uint64_t skip = at - chunk.start;
        vec[vcount++] = {chunk.data.data() + skip, static_cast<std::size_t>(end - at)};
        at = end;
      }
      if (vcount > 0) {
        sid = c->stream_id;
        flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
      }
      // A graceful close ends the stream after the last byte written.
      if (lingering && !c->fin_sent && at == c->write_end) {
        // When more than 64 chunks wait, at stops short of write_end and the fin is left for a
        // later round.
        sid = c->stream_id;
        flags = NGTCP2_WRITE_STREAM_FLAG_MORE | NGTCP2_WRITE_STREAM_FLAG_FIN;
        with_fin = true;
      }
    }
    ngtcp2_ssize written = -1;
    ngtcp2_pkt_info pi{};
    auto room = packet_room(*c, direct);
    auto n = ngtcp2_conn_writev_stream(c->conn, &ps.path, &pi, room.data(), room.size(), &written,
                                       flags, sid, vec.data(), vcount, c->clock());
    // A packet still being put together keeps its room.
    if (n >= 0 || (n != NGTCP2_ERR_WRITE_MORE && n != NGTCP2_ERR_STREAM_DATA_BLOCKED &&
                   n != NGTCP2_ERR_STREAM_SHUT_WR))
      packet_done(direct, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (written > 0) {
      if (uni) {
        c->uni_out_sent += static_cast<std::size_t>(written);
      } else {
        std::lock_guard lock(c->mutex);
        c->sent_offset += static_cast<std::uint64_t>(written);
      }
    }
    // A fin without data reports 0 bytes, and -1 means no stream frame was written. If just part
    // of the data fitted, sent_offset is short of write_end and the fin did not go.
    if (with_fin && written >= 0) {
      std::lock_guard lock(c->mutex);
      if (c->sent_offset == c->write_end) c->fin_sent = true;
    }
    if (n == NGTCP2_ERR_WRITE_MORE) continue;
    // These rounds use up no budget, so the stream must be taken out of the choice above or the
    // loop would not end. Blocked data waits for a later flush; control frames still go.
    if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR) {
      if (uni) c->uni_out_sent = c->uni_out_data.size();  // nothing more can go there
      else c->stream_blocked = true;
      continue;
    }
    if (n < 0) {
      fail_with_liberr(c, static_cast<int>(n));
      return;
    }
    if (n == 0) break;
    --budget;
  }
  flush_direct();
  flush_relay();
  if (budget == 0) post_flush(c);
  ngtcp2_conn_stat stat{};
  ngtcp2_conn_get_conn_stat(c->conn, &stat);
  {
    std::lock_guard lock(c->mutex);
    c->rtt_ms = stat.smoothed_rtt / 1'000'000;
  }
  wake_waiters(*c);
  if (lingering) linger_done_or_not(c);
  if (c->ending == ConnectionCore::Ending::live || c->ending == ConnectionCore::Ending::lingering) arm_timer(c);
}

// The callbacks just set flags; notifying here, after the lock is released, wakes a reader or
// writer once per pass rather than for each frame.
void EndpointCore::wake_waiters(ConnectionCore& c) {
  bool reader, writer;
  {
    std::lock_guard lock(c.mutex);
    reader = std::exchange(c.wake_reader, false);
    writer = std::exchange(c.wake_writer, false);
  }
  if (reader) c.readable.notify_one();
  if (writer) c.writable.notify_one();
}

void EndpointCore::on_stream_data(ConnectionCore& c, std::uint32_t flags, std::int64_t stream_id,
                                  std::span<const std::uint8_t> data) {
  bool fin = flags & NGTCP2_STREAM_DATA_FLAG_FIN;
  if (stream_id == c.stream_id) {
    {
      std::lock_guard lock(c.mutex);
      // Consumed bytes are dropped once they are many and at least as many
      // as those still unread, so each byte moves at most once on average
      // and the buffer stays within twice the flow-control window.
      std::size_t unread = c.received.size() - c.received_pos;
      // With 2 MiB consumed and 1 MiB unread, the unread part moves to the front; with 2 MiB
      // consumed and 3 MiB unread, nothing moves yet. Erasing shifts the bytes, so pointers into
      // received must not outlast the lock.
      if (unread == 0 || (c.received_pos > 1024 * 1024 && c.received_pos >= unread)) {
        c.received.erase(c.received.begin(), c.received.begin() + static_cast<std::ptrdiff_t>(c.received_pos));
        c.received_pos = 0;
      }
      c.received.insert(c.received.end(), data.begin(), data.end());
      if (fin) c.received_fin = true;
      if (c.reader_waiting) c.wake_reader = true;
    }
    return;
  }
  // The peer's path messages arrive on unidirectional streams, one at a
  // time: each that ends lets the peer open the next, for when its public
  // address changes.
  ngtcp2_conn_extend_max_stream_offset(c.conn, stream_id, data.size());
  // Credit goes back at once, even for bytes the size limit below drops, or path messages would
  // slowly use up the connection's window.
  ngtcp2_conn_extend_max_offset(c.conn, data.size());
  if (stream_id != c.uni_in_stream) {
    c.uni_in.clear();
    c.uni_in_stream = stream_id;
  }
  if (c.uni_in.size() + data.size() <= 4096) c.uni_in.insert(c.uni_in.end(), data.begin(), data.end());
  if (fin) {
    take_path_message(c);
    ngtcp2_conn_extend_max_streams_uni(c.conn, 1);
  }
}

void EndpointCore::on_stream_open(const std::shared_ptr<ConnectionCore>& c, std::int64_t stream_id) {
  if (!c->server || !ngtcp2_is_bidi_stream(stream_id) || c->stream_id >= 0) return;
  // stream_id and the open state are set before c enters accepted, so whoever accepts it finds it
  // usable.
  c->stream_id = stream_id;
  mark_open(c);
  {
    std::lock_guard lock(accept_mutex);
    accepted.push_back(c);
  }
  accept_ready.notify_all();
}

void EndpointCore::on_handshake_done(const std::shared_ptr<ConnectionCore>& c) {
  settle_admission(*c);
  if (!c->server) {
    std::int64_t sid = -1;
    if (ngtcp2_conn_open_bidi_stream(c->conn, &sid, nullptr) != 0) {
      std::lock_guard lock(c->mutex);
      c->failure = DialError{DialFailure::retryable, "open_bi: no stream allowed"};
    } else {
      c->stream_id = sid;
      mark_open(c);
    }
  }
  send_path_message(c);
}

void EndpointCore::mark_open(const std::shared_ptr<ConnectionCore>& c) {
  {
    std::lock_guard lock(c->mutex);
    if (c->state == ConnectionCore::State::connecting) c->state = ConnectionCore::State::open;
  }
  c->changed.notify_all();
}

void EndpointCore::on_acked(ConnectionCore& c, std::int64_t stream_id, std::uint64_t end) {
  if (stream_id == c.uni_out && stream_id >= 0) {
    on_path_message_acked(c, end);
    return;
  }
  if (stream_id != c.stream_id) return;
  {
    std::lock_guard lock(c.mutex);
    c.acked_offset = std::max(c.acked_offset, end);
    // A chunk goes once its last byte is acknowledged: with chunks ending at 1000 and 1500, an end
    // of 1200 frees just the first.
    while (!c.chunks.empty() && c.chunks.front().start + c.chunks.front().data.size() <= c.acked_offset) {
      if (c.spare_chunks.size() < kSpareChunks) {
        c.spare_chunks.push_back(std::move(c.chunks.front().data));
        c.spare_chunks.back().clear();
      }
      c.chunks.pop_front();
    }
    // Waiting for half the buffer wakes the writer to a useful amount of room, not on each small
    // acknowledgement.
    if (c.writer_waiting && c.write_end - c.acked_offset < kSendBuffer / 2) c.wake_writer = true;
  }
}

}  // namespace quarn::remote
