#pragma once
// What a client shares with its reader thread, and the two thread bodies.
// Each piece of state sits behind its own lock and no operation here holds
// two of them at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/guarded.h"
#include "client/daemon_client.h"
#include "client/flow_clock.h"
#include "client/output_route.h"

namespace quarn::client {

// One request's reply slot: the reader fills it, the requester waits on it.
// With `on_reply` set nobody waits: the reader hands the reply to it before
// it routes the next frame.
struct PendingReply {
  std::mutex mutex;
  std::condition_variable filled;
  std::optional<ReplyFrame> slot;
  std::function<void(ReplyFrame)> on_reply;
};

class ClientShared : public std::enable_shared_from_this<ClientShared> {
 public:
  ClientShared(EventSinkPtr sink, std::shared_ptr<protocol::BoundedQueue<ClientFrame>> outgoing,
               std::shared_ptr<FlowClock> flow_clock, std::chrono::milliseconds patience)
      : events(std::move(sink)), clock(std::move(flow_clock)), request_timeout(patience),
        outgoing_(std::move(outgoing)) {}

  // Ids start at 1 (the Hello) and wrap after 2^32 - 1.
  std::uint32_t next_request_id() { return counter_.fetch_add(1, std::memory_order_relaxed); }
  // Queues a frame for the writer without waiting; false once it stopped.
  bool send(ClientFrame frame) { return outgoing_->try_push(std::move(frame)); }
  // Queues frames that must reach the daemon back to back, with no frame
  // sent on another thread (a key) between them; all or none.
  bool send_all(std::vector<ClientFrame> frames) { return outgoing_->try_push_all(std::move(frames)); }

  // Registers the slot that the reply to `id` fills; false once the reader
  // has stopped, since no reply can come then.
  bool await_request(std::uint32_t id, std::shared_ptr<PendingReply> pending);
  // Drops the slot for `id` if it is still `pending` (a later request may
  // have reused the id).
  void forget_request(std::uint32_t id, const std::shared_ptr<PendingReply>& pending);
  // Hands a reply to the request waiting for `id`; a reply nobody waits for
  // (late, or never asked for) is dropped.
  void complete_request(std::uint32_t id, ReplyFrame reply);

  // After an acknowledged Shutdown the daemon ends every session, reports
  // each one's Exited and closes the stream. A session it did not report
  // has ended with it all the same: the page hears of it once the stream
  // has ended (at once when it already has).
  void end_sessions_with_stream();
  // The reader has stopped: every request still waiting is answered with
  // the stream's end, then the end's callbacks run, on the reader's thread.
  void reader_ended();
  bool ended() const;
  // Why a request fails once the stream has ended: kWriterStopped when the
  // writer stopped first (and ended the stream itself), else
  // kConnectionClosed.
  const char* end_text() const;
  // The writer has stopped; called on its thread before it lets the
  // stream go.
  void writer_stopped();
  // Runs `callback` once the reader has stopped, after every wait on the
  // connection has ended; at once (on the caller's thread) when it has.
  void on_end(std::function<void()> callback);

  OutputRoutePtr route(const protocol::UuidBytes& session);
  // Returns the route it replaces, so that one is let go outside the lock.
  OutputRoutePtr set_route(const protocol::UuidBytes& session, OutputRoutePtr route);
  void remove_channel(const protocol::UuidBytes& session);
  // Removes the session's route only while it is still `route`.
  void remove_route(const protocol::UuidBytes& session, const OutputRoute* route);
  // Takes every channel out; answers the sessions they belonged to.
  std::vector<protocol::UuidBytes> take_channels();

  std::optional<std::uint64_t> sink_id() const;
  void set_sink_id(std::optional<std::uint64_t> id);

  // Who writes to each session this connection hears of, as the daemon
  // last said; forgotten with the session.
  void set_writer(const protocol::UuidBytes& session, std::optional<std::uint64_t> writer);
  bool writes_to(const protocol::UuidBytes& session) const;

  // Tells the page a session has ended, with its status when known, as the
  // daemon's Exited does.
  void emit_session_end(const std::string& uuid, std::int32_t code);
  // Tells the page a session ended because its daemon, of `epoch`, stopped.
  void emit_session_lost(const std::string& uuid, const std::optional<std::string>& epoch);

  const EventSinkPtr events;
  // Runs the output flow's later work (flow_clock.h).
  const std::shared_ptr<FlowClock> clock;
  // How long a request waits for its reply, a catch-up's Attach too.
  const std::chrono::milliseconds request_timeout;

 private:
  std::shared_ptr<protocol::BoundedQueue<ClientFrame>> outgoing_;
  std::atomic<std::uint32_t> counter_{1};
  struct Waiting {
    std::unordered_map<std::uint32_t, std::shared_ptr<PendingReply>> by_id;
    bool ended = false;  // no request is taken any more
    bool writer_first = false;  // the writer had stopped when the stream ended
  };
  std::atomic<bool> writer_stopped_{false};
  Guarded<Waiting> pending_;
  Guarded<std::map<protocol::UuidBytes, OutputRoutePtr>> routes_;
  Guarded<std::optional<std::uint64_t>> sink_id_;
  Guarded<std::map<protocol::UuidBytes, std::uint64_t>> writers_;
  struct EndWatch {
    bool ended = false;
    bool sessions_end = false;
    std::vector<std::function<void()>> callbacks;
  };
  // Tells the page every session whose channel is left has ended.
  void end_sessions_left();
  Guarded<EndWatch> end_;
};

// Puts `reply` in the slot unless something filled it first; wakes the waiter.
void fill_reply(PendingReply& pending, ReplyFrame reply);

// What a wait is answered with once the stream has ended: no frame carries
// tag 0.
inline bool is_stream_end(const ReplyFrame& reply) { return reply.tag == protocol::FrameTag{}; }

// Reads and routes frames until a read fails, then ends the waits on the
// stream's end.
void client_reader_loop(protocol::InputStream& reader, ClientShared& shared);

// Writes queued frames until the queue is closed and drained or a write
// fails; then abandons the queue, so later sends fail, and tells `shared`.
void client_writer_loop(protocol::OutputStream& writer, protocol::BoundedQueue<ClientFrame>& queue,
                        ClientShared& shared);

}  // namespace quarn::client
