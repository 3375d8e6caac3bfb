#pragma once
// Inside the overlay endpoint: the QUIC connections and the paths under
// them. Every ngtcp2 call runs on the endpoint's one I/O thread; user
// threads meet a connection only through its mutex-guarded buffers.

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <array>
#include <atomic>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/datagram_batch.h"
#include "remote/handshake_admission.h"
#include "remote/overlay_endpoint.h"
#include "remote/tls_channel.h"

namespace quarn::remote {

using Clock = std::chrono::steady_clock;
using Token = std::array<std::uint8_t, 16>;
std::uint64_t now_ns();
// Every connection id we issue has this length, so short headers can be read.
inline constexpr std::size_t kCidLength = 16;
// The largest packet we send on a direct path; it fits any path.
inline constexpr std::size_t kPacketSize = 1200;
// The largest we send through the relay, whose stream carries any size up
// to its message limit: fewer, larger packets cost less at every hop.
inline constexpr std::size_t kRelayPacketSize = 16000;
// Bytes a writer may have in flight before it waits.
inline constexpr std::uint64_t kSendBuffer = 8 * 1024 * 1024;
// Nothing from the peer for this long, then a packet through the relay:
// the peer was away from it.
inline constexpr auto kSilence = std::chrono::seconds(1);

// Where a packet came from: the relay (with the sender's key) or a UDP address.
struct PacketSource {
  std::optional<EndpointId> relay_sender;
  asio::ip::udp::endpoint udp;
};

// The direct path of one connection, as far as the probes have found it.
struct DirectPath {
  Token own_token{};   // the peer puts it in its probes to us
  Token peer_token{};  // we put it in ours
  bool peer_known = false;
  std::vector<asio::ip::udp::endpoint> candidates;
  std::optional<asio::ip::udp::endpoint> active;
  // The search: openers only until `open_until`, probes until
  // `search_until`, and the next path message due at `search_at` (none
  // when it is zero).
  Clock::time_point open_until{}, search_until{}, search_at{};
  Clock::time_point last_pong{}, last_probe{}, last_relay_in{};
};

// Bytes of packets read before the connections they touched are flushed,
// which sends their acknowledgements: few against the window, so the sender
// never waits long for room, and many against one packet, so
// acknowledgements stay few.
inline constexpr std::size_t kAckBatch = 64 * 1024;

// Packets the relay delivered, end to end, each after its sender's key.
struct RelayPackets {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> ends;
};

struct SendChunk {
  std::uint64_t start = 0;
  std::vector<std::uint8_t> data;
};

struct ConnectionCore : std::enable_shared_from_this<ConnectionCore> {
  enum class State { connecting, open, closed };
  // How far the connection is from being forgotten, as the I/O thread sees
  // it; the user side is already `closed` in all but `live`.
  enum class Ending {
    live,
    lingering,  // closed by us: queued stream bytes and the FIN still go out
    closing,    // our CONNECTION_CLOSE is out; packets for it are answered again
    draining,   // the peer closed; its late packets are swallowed
    gone,       // forgotten by the endpoint
  };

  ConnectionCore(std::shared_ptr<EndpointCore> endpoint, bool server);
  ~ConnectionCore();

  std::shared_ptr<EndpointCore> endpoint;
  const bool server;
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t tls = nullptr;
  ngtcp2_crypto_conn_ref conn_ref{};
  asio::steady_timer timer;
  EndpointId route{};              // the peer's relay address
  std::optional<EndpointId> pin;   // a dial demands this key
  std::string alpn;
  std::string local_refusal;       // set when our own check refused the peer
  std::set<std::string> cids;      // ours, as registered with the endpoint
  std::int64_t stream_id = -1;
  std::int64_t uni_out = -1;
  std::vector<std::uint8_t> uni_out_data;
  std::size_t uni_out_sent = 0;
  std::vector<std::uint8_t> uni_in;
  std::int64_t uni_in_stream = -1;  // the peer's stream `uni_in` holds
  // How much of `uni_out_data` the peer acknowledged: the library may send
  // it again until then, so it is kept as it is.
  std::uint64_t uni_out_acked = 0;
  Clock::time_point uni_out_acked_at{};  // when all of it was
  // A path message should go out (our public address changed, or a search
  // is due); it does once the last one was acknowledged.
  bool path_message_due = false;
  bool stream_blocked = false;
  bool dirty = false;  // read packets since its last flush
  Ending ending = Ending::live;
  bool fin_sent = false;
  Clock::time_point ending_until{};         // lingering or closing gives up, draining ends
  std::vector<std::uint8_t> close_packet;   // answered to packets in the closing period
  std::uint64_t closing_packets_in = 0, closing_next_answer = 1;

  // Shared with user threads. `changed` wakes dial waiters; the reader and
  // the writer wait on their own and are woken once per batch of packets.
  mutable std::mutex mutex;
  std::condition_variable changed, readable, writable;
  bool reader_waiting = false, writer_waiting = false;
  bool wake_reader = false, wake_writer = false;
  State state = State::connecting;
  std::optional<DialError> failure;
  EndpointId peer{};
  std::vector<std::uint8_t> received;
  std::size_t received_pos = 0;
  bool received_fin = false;
  std::string close_reason;  // empty: closed by the peer in order
  std::deque<SendChunk> chunks;
  // Buffers of acknowledged chunks, for the writer to fill again: a fresh
  // one costs the system its pages every time.
  std::vector<std::vector<std::uint8_t>> spare_chunks;
  std::uint64_t write_end = 0, sent_offset = 0, acked_offset = 0;
  std::uint64_t consumed = 0;
  bool extend_posted = false, flush_posted = false;
  std::vector<std::function<void()>> on_closed;
  // The user's deadline: each one set has its own number, so a timer of an
  // earlier one does nothing.
  std::uint64_t deadline_number = 0;
  bool deadline_armed = false, deadline_fired = false;
  std::unique_ptr<asio::steady_timer> deadline_timer;  // the I/O thread's
  DirectPath path;
  std::uint64_t rtt_ms = 0;

  // The connection's own clock, which the library sees: the system's, moved
  // ahead by `skew_ns` when a revival fired its retransmission timer early.
  std::uint64_t skew_ns = 0;
  std::uint64_t clock() const { return now_ns() + skew_ns; }
  // The peer's return was noticed and acted on; cleared once its packets
  // come as usual again, or this end logs in anew (see relay_revival.cpp).
  bool revived = false;
  Clock::time_point last_packet_in{};
  std::uint64_t last_packet_in_clock = 0;  // on the connection's clock
  // The source a connection we accepted counts against while its handshake
  // runs; empty once it settled (see HandshakeAdmission).
  std::string admitted_from;
};

class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
 public:
  EndpointCore(const DeviceKey& key, const EndpointOptions& options);
  ~EndpointCore();

  Status start();  // relay login, UDP socket, I/O thread
  bool observed_address_known() const;
  // Whether the endpoint is logged in at its relay right now.
  bool relay_online() const;
  void stop();

  std::shared_ptr<ConnectionCore> dial(const EndpointId& route, const EndpointId& pin,
                                       std::string_view alpn);
  // Ends the connection for its user at once. A graceful close still
  // delivers the bytes written before it, with the FIN, before the close.
  void close_connection(const std::shared_ptr<ConnectionCore>& c, std::string reason, bool graceful);
  void post_flush(const std::shared_ptr<ConnectionCore>& c);
  void post_deadline(const std::shared_ptr<ConnectionCore>& c, std::uint64_t number, std::chrono::milliseconds limit);
  void post_extend(const std::shared_ptr<ConnectionCore>& c);

  // The verify function of every handshake.
  static int verify_peer(gnutls_session_t session);

  DeviceKey key;
  EndpointOptions options;
  asio::io_context io;
  std::mutex accept_mutex;
  std::condition_variable accept_ready;
  std::deque<std::shared_ptr<ConnectionCore>> accepted;
  std::function<bool(const EndpointId&)> admit;  // under accept_mutex
  mutable std::mutex observed_mutex;
  std::optional<std::string> observed;

 private:
  friend struct Callbacks;
  struct RelayLogin {
    std::shared_ptr<TlsChannel> channel;
    Token token{};
  };
  struct RelayLoginError {
    std::string text;
    bool answered = false;  // the relay spoke TLS, then refused or broke off
  };
  // The relay thread's own; the first bind calls it before that thread runs.
  Result<RelayLogin, RelayLoginError> connect_relay(Clock::time_point deadline);
  void run_relay();
  void read_relay(TlsChannel& channel);
  void use_relay(RelayLogin login);
  // Through a relay outage and after it (see relay_revival.cpp).
  ngtcp2_tstamp held_expiry(ConnectionCore& c, ngtcp2_tstamp expiry);
  void ask_peers_to_revive();
  void on_revive_probe(std::span<const std::uint8_t> data, const EndpointId& sender);
  void revive(const std::shared_ptr<ConnectionCore>& c);
  void stop_relay();
  bool relay_stopping() const;
  void receive_udp();
  void maintain();
  void on_packet(std::span<const std::uint8_t> data, const PacketSource& from);
  void on_probe(std::span<const std::uint8_t> data, const asio::ip::udp::endpoint& from);
  void accept_initial(std::span<const std::uint8_t> data, const PacketSource& from);
  // The accepted connection's handshake ended, one way or the other.
  void settle_admission(ConnectionCore& c);
  Status init_connection(const std::shared_ptr<ConnectionCore>& c, const ngtcp2_cid* dcid,
                         const ngtcp2_cid* scid, const ngtcp2_cid* original_dcid,
                         std::uint32_t version);
  void read_packet(const std::shared_ptr<ConnectionCore>& c, std::span<const std::uint8_t> data,
                   const PacketSource& from);
  void flush(const std::shared_ptr<ConnectionCore>& c);
  void arm_timer(const std::shared_ptr<ConnectionCore>& c);
  void fail_with_liberr(const std::shared_ptr<ConnectionCore>& c, int liberr);
  // The connection's end as its user sees it; the I/O side may live on.
  void finish(const std::shared_ptr<ConnectionCore>& c, std::string reason);
  void close_now(const std::shared_ptr<ConnectionCore>& c, const std::string& reason, bool graceful);
  void linger_done_or_not(const std::shared_ptr<ConnectionCore>& c);
  void send_close(const std::shared_ptr<ConnectionCore>& c, const ngtcp2_connection_close_error& error);
  void transmit_close(ConnectionCore& c);
  void answer_in_closing(ConnectionCore& c);
  void start_draining(const std::shared_ptr<ConnectionCore>& c);
  void arm_ending_timer(const std::shared_ptr<ConnectionCore>& c);
  // Drops every trace of the connection; its ids then meet stateless resets.
  void forget(const std::shared_ptr<ConnectionCore>& c);
  void on_unknown_short_packet(std::span<const std::uint8_t> data, const ngtcp2_version_cid& vc,
                               const PacketSource& from);
  bool take_stateless_reset(std::span<const std::uint8_t> data, const PacketSource& from);
  void send_stateless_reset(std::span<const std::uint8_t> data, const ngtcp2_version_cid& vc,
                            const PacketSource& from);
  // Room for the next packet a flush writes, at the end of what goes out
  // together on the connection's way (`direct`, or the relay): written in
  // place, a packet is never copied. The same room again until it is done
  // with, as the library may finish a packet over several calls.
  std::span<std::uint8_t> packet_room(ConnectionCore& c, const std::optional<asio::ip::udp::endpoint>& direct);
  // Keeps the first `size` bytes of the room as a packet; 0 gives it back.
  void packet_done(const std::optional<asio::ip::udp::endpoint>& direct, std::size_t size);
  void flush_direct();
  void send_back(std::span<const std::uint8_t> packet, const PacketSource& to);
  void flush_relay();
  void flush_dirty();
  void send_probe(ConnectionCore& c, std::uint8_t kind, const asio::ip::udp::endpoint& to);
  // Pings every candidate; openers die before the peer's NAT (under c.mutex).
  void probe_candidates(ConnectionCore& c, bool opening);
  // Our token and public address, on a unidirectional stream of its own,
  // which starts a search at both ends (see direct_path.cpp).
  void send_path_message(const std::shared_ptr<ConnectionCore>& c);
  void on_path_message_acked(ConnectionCore& c, std::uint64_t end);
  void take_path_message(ConnectionCore& c);
  void maintain_path(ConnectionCore& c, Clock::time_point now);
  void mark_open(const std::shared_ptr<ConnectionCore>& c);
  void wake_waiters(ConnectionCore& c);
  // Work for the I/O thread about one connection. The queued work holds the
  // connection weakly: a connection refers to its endpoint, so work still
  // queued when the I/O thread stops must not keep both alive for ever.
  template <class Work>
  void post_for(const std::shared_ptr<ConnectionCore>& c, Work work) {
    asio::post(io, [weak = std::weak_ptr<ConnectionCore>(c), work = std::move(work)]() mutable {
      if (auto alive = weak.lock()) work(alive);
    });
  }

 public:
  // Callback helpers (the I/O thread only).
  void register_cid(ConnectionCore& c, const ngtcp2_cid& cid);
  void unregister_cid(ConnectionCore& c, const ngtcp2_cid& cid);
  void on_stream_data(ConnectionCore& c, std::uint32_t flags, std::int64_t stream_id,
                      std::span<const std::uint8_t> data);
  void on_stream_open(const std::shared_ptr<ConnectionCore>& c, std::int64_t stream_id);
  void on_acked(ConnectionCore& c, std::int64_t stream_id, std::uint64_t end);
  void on_handshake_done(const std::shared_ptr<ConnectionCore>& c);
  // Stable across restarts, so that a new process with the same key can
  // tell the peers of the old one that their connections are gone.
  std::array<std::uint8_t, 32> reset_secret{};

 private:
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread io_thread_, relay_thread_;
  asio::ip::udp::socket udp_{io};
  asio::ip::udp::endpoint relay_udp_;
  std::optional<platform::DatagramSender> udp_out_;
  std::unique_ptr<platform::DatagramReceiver> udp_in_;
  // Packets for one direct address, sent together: all `udp_segment_` long
  // but perhaps the last, after which the run is `udp_run_closed_`.
  std::vector<std::uint8_t> udp_run_;
  asio::ip::udp::endpoint udp_run_to_;
  std::size_t udp_segment_ = 0, udp_run_count_ = 0;
  bool udp_run_closed_ = false;
  asio::steady_timer maintenance_{io};
  std::shared_ptr<TlsChannel> relay_;  // the I/O thread's; null while the link is down
  // Shared between the relay thread, which reads and reconnects, and stop().
  mutable std::mutex relay_mutex_;
  std::condition_variable relay_wake_;
  std::shared_ptr<TlsChannel> reader_channel_;
  bool relay_online_ = false, relay_stopping_ = false;
  gnutls_certificate_credentials_t relay_credentials_ = nullptr;
  gnutls_certificate_credentials_t identity_ = nullptr;
  Token relay_token_{};
  std::vector<std::uint8_t> relay_batch_;
  std::size_t room_at_ = 0;  // where the open room starts, in its batch
  bool room_open_ = false;
  // Bytes of relayed packets handed to the I/O thread and not handled yet:
  // the reader drops what would go past its bounds (see read_relay).
  std::atomic<std::size_t> relay_backlog_{0};
  HandshakeAdmission admission_;
  Clock::time_point last_admission_sweep_{};
  // Batches the I/O thread is done with, for the relay reader to fill again.
  std::mutex spare_mutex_;
  std::vector<std::unique_ptr<RelayPackets>> spare_packets_;
  Clock::time_point last_relay_ping_{}, last_observe_{};
  // The public address the connections were last told of; a direct path
  // that was lost asks the relay for ours again soon, as it may have moved.
  std::optional<std::string> announced_;
  bool observe_soon_ = false;
  std::map<std::string, std::shared_ptr<ConnectionCore>> by_cid_;
  std::map<Token, std::weak_ptr<ConnectionCore>> by_token_;
  std::set<std::shared_ptr<ConnectionCore>> live_;
  std::vector<std::shared_ptr<ConnectionCore>> dirty_;
  // Stateless resets we may still send now, refilled over time.
  double reset_allowance_ = 0;
  Clock::time_point reset_refilled_{};
  int closes_lost_ = 0;  // for EndpointOptions::lose_close_packets
};

// The secret behind the endpoint's stateless reset tokens, from its key.
std::array<std::uint8_t, 32> reset_secret_of(const DeviceKey& key);
PathInfo path_info_of(const ConnectionCore& c);

}  // namespace quarn::remote
