#pragma once
// The application's end of one daemon connection, over any pair of blocking
// byte streams (the local socket, or a remote node's stream). A reader thread
// routes everything the daemon sends: replies to the request waiting for
// their id, terminal output to the session's byte channel, session exits and
// writer changes to the front-end as events. A writer thread writes the
// queued frames in order.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "client/front_end.h"
#include "client/output_credit.h"
#include "base/result.h"
#include "protocol/binary_bodies.h"
#include "protocol/bounded_queue.h"
#include "protocol/byte_stream.h"
#include "protocol/file_replies.h"
#include "protocol/frame_tag.h"
#include "protocol/handshake.h"
#include "protocol/listing.h"
#include "protocol/session_replies.h"
#include "protocol/session_requests.h"

namespace quarn::client {

inline constexpr std::chrono::milliseconds kRequestTimeout{10'000};
inline constexpr std::chrono::milliseconds kSessionListMaxAge{750};

inline constexpr const char* kRequestTimedOut = "daemon request timed out";
inline constexpr const char* kWriterStopped = "daemon writer stopped";
inline constexpr const char* kNacked = "daemon nacked the request";
// A request whose connection ended before its reply came, or that was made
// after it had ended.
inline constexpr const char* kConnectionClosed = "daemon connection closed";

// A frame as it left or arrived: the tag and the whole payload.
struct ClientFrame {
  protocol::FrameTag tag{};
  protocol::Bytes payload;
};
using ReplyFrame = ClientFrame;

struct ClientOptions {
  // How long a request waits for its reply.
  std::chrono::milliseconds request_timeout = kRequestTimeout;
};

// One chunk read by pull_file.
struct PulledChunk {
  std::uint32_t id = 0;  // as the daemon echoed it
  bool eof = false;
  protocol::Bytes data;
};

class ClientShared;
struct PendingReply;

// A request that has been queued: its reply is waited for separately, so a
// caller can keep the order in which requests leave and still wait for
// several at once. Waiting twice answers the time-out text.
class SentRequest {
 public:
  SentRequest() = default;
  SentRequest(std::shared_ptr<ClientShared> shared, std::uint32_t id, std::shared_ptr<PendingReply> pending,
              std::chrono::milliseconds timeout);
  // One never waited for stops waiting for its reply.
  ~SentRequest();
  SentRequest(SentRequest&&) = default;
  SentRequest& operator=(SentRequest&&) = delete;
  // Waits for the reply, at most the client's request time-out from now.
  Result<ReplyFrame> wait();

 private:
  // The stream's end stands for the connection's end text.
  Result<ReplyFrame> answer_of(ReplyFrame reply) const;
  std::shared_ptr<ClientShared> shared_;
  std::uint32_t id_ = 0;
  std::shared_ptr<PendingReply> pending_;
  std::chrono::milliseconds timeout_{};
};

class DaemonClient {
 public:
  // Starts the reader and writer threads; fails only when a thread cannot be
  // started. The caller runs client_hello next.
  static Result<std::shared_ptr<DaemonClient>> create(std::unique_ptr<protocol::InputStream> reader,
                                                      std::unique_ptr<protocol::OutputStream> writer,
                                                      EventSinkPtr events, ClientOptions options = {});
  ~DaemonClient();
  DaemonClient(const DaemonClient&) = delete;
  DaemonClient& operator=(const DaemonClient&) = delete;

  // Ids start at 1 (the Hello) and wrap after 2^32 - 1.
  std::uint32_t next_request_id();
  // Queues a frame without waiting for it to be written.
  Status send_frame(ClientFrame frame);
  // Queues the frame and waits for the reply carrying `id`.
  Result<ReplyFrame> request(std::uint32_t id, protocol::FrameTag tag,
                             std::span<const std::uint8_t> payload);
  // Queues the frame without waiting: frames leave in the order of these
  // calls. Fails only when the writer has stopped.
  Result<SentRequest> send_request(std::uint32_t id, protocol::FrameTag tag, protocol::Bytes payload);
  // The check of every request answered by Ack.
  static Status expect_ack(const ReplyFrame& reply);

  // At most one channel per session; a second registration replaces the
  // first. With a credit, the session's output pauses while the page is
  // behind and catches up from the daemon's ring (output_route.h); `cols`
  // and `rows` are the session's size, which that attach sets again.
  void add_output_channel(const protocol::UuidBytes& session, ByteChannelPtr channel,
                          std::shared_ptr<OutputCredit> credit = nullptr, std::uint16_t cols = 0,
                          std::uint16_t rows = 0);
  void remove_output_channel(const protocol::UuidBytes& session);

  // Values of the last successful handshake.
  std::optional<std::uint32_t> daemon_pid() const;
  std::optional<std::string> daemon_version() const;
  std::optional<std::string> daemon_epoch() const;
  std::optional<protocol::SystemInfo> system_info() const;
  std::optional<std::uint64_t> own_sink_id() const;

  // Remote connections only. The signal runs once: at close_connection, when
  // replaced, or when the client is released.
  void set_shutdown_signal(std::function<void()> signal);
  void set_closed_flag(std::shared_ptr<std::atomic<bool>> flag);
  void close_connection();
  bool is_closed() const;

  // Any connection: true once the daemon's stream has ended (or could not
  // be read), after which every request fails at once, with
  // kConnectionClosed (kWriterStopped when the writer had stopped first).
  bool connection_ended() const;
  // Runs `callback` on the reader's thread when the stream ends, after the
  // requests that waited have been answered; at once when it has ended.
  // The callback must not wait for the client's own requests.
  void on_connection_end(std::function<void()> callback);
  // For a connection whose daemon has gone with its sessions: takes every
  // session's output channel away and tells the page each one ended with
  // its daemon ("pty:lost", then "pty:exit").
  void end_sessions_with_daemon();

  // Session requests.
  Status client_hello(std::uint32_t app_pid);
  Result<std::vector<protocol::SessionInfo>> list_sessions();
  Result<std::vector<protocol::SessionInfo>> list_sessions_cached();
  Result<protocol::Spawned> spawn_session(const protocol::Spawn& record);
  Result<protocol::Attached> attach_session(const protocol::Attach& record);
  Status detach_sessions(const std::vector<std::string>& uuids);
  Status kill_session(const protocol::UuidBytes& session);
  Status kill_all();
  // A round trip that gets no reply counts as success: the daemon may end first.
  Status shutdown_daemon();
  Result<std::vector<protocol::PeerStatus>> peers_status();
  Status take_write(const protocol::UuidBytes& session);
  Status release_write(const protocol::UuidBytes& session);
  Status resize_session(const protocol::UuidBytes& session, std::uint16_t cols, std::uint16_t rows);
  Result<std::string> write_temp_file(std::string data_base64, std::string ext);

  // File requests: paths are the node's, passed unchanged.
  Result<protocol::ListDirReply> list_dir(const std::string& path);
  Result<protocol::FsEntryInfo> stat_path(const std::string& path);
  Status mkdir_path(const std::string& path);
  Status remove_path(const std::string& path);
  Status move_path(const std::string& src, const std::string& dst);
  Status copy_path(const std::string& src, const std::string& dst);
  Result<std::string> request_current_dir();
  Status write_file(const std::string& path, std::string contents);
  Result<protocol::PreviewFileReply> preview_file(const std::string& path, std::uint64_t max_bytes);
  Result<PulledChunk> pull_file(const std::string& path, std::uint64_t offset, std::uint32_t len);
  Status push_file(const std::string& path, std::uint64_t offset, std::span<const std::uint8_t> data);

 private:
  DaemonClient(std::shared_ptr<ClientShared> shared,
               std::shared_ptr<protocol::BoundedQueue<ClientFrame>> queue, ClientOptions options);

  // Writes `record` (which carries its id) compactly and sends it under `tag`.
  template <class Record>
  Result<ReplyFrame> json_request(protocol::FrameTag tag, const Record& record);
  // The same, with the reply read as `Reply`.
  template <class Reply, class Record>
  Result<Reply> round_trip(protocol::FrameTag tag, const Record& record);
  // The same, for requests answered by Ack.
  template <class Record>
  Status ack_round_trip(protocol::FrameTag tag, const Record& record);

  std::shared_ptr<ClientShared> shared_;
  std::shared_ptr<protocol::BoundedQueue<ClientFrame>> queue_;
  ClientOptions options_;

  // What the daemon said of itself in its HelloOk.
  struct DaemonFacts {
    std::optional<std::string> epoch;
    std::optional<std::string> version;
    std::optional<protocol::SystemInfo> system;
    std::optional<std::uint32_t> pid;
  };
  Guarded<DaemonFacts> facts_;

  struct CachedList {
    std::chrono::steady_clock::time_point stored;
    std::vector<protocol::SessionInfo> sessions;
  };
  Guarded<std::optional<CachedList>> cache_;

  Guarded<std::function<void()>> shutdown_signal_;
  Guarded<std::shared_ptr<std::atomic<bool>>> closed_flag_;
};

using DaemonClientPtr = std::shared_ptr<DaemonClient>;

}  // namespace quarn::client
