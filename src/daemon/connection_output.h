#pragma once
// Everything a connection sends, in order: frames from its own handlers and
// from the sessions it watches. A frame offered while nothing waits is
// written at once by the offering thread, as far as the transport takes it
// without waiting; the rest waits in a queue bounded in frames and in bytes
// that the connection's writer thread sends in one gathered write per batch.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <condition_variable>
#include <memory>
#include <optional>

#include "daemon/frame_run.h"
#include "protocol/byte_stream.h"
#include "protocol/out_frame.h"

namespace quarn::daemon {

enum class QueueResult { queued, full, closed };

// How long a frame waits for room on a connection that has fallen behind
// before that connection is cut, so its client reconnects (and re-attaches
// from the last offset it has) instead of waiting in silence for what was
// dropped.
inline constexpr std::chrono::milliseconds LAG_PATIENCE{2000};

class ConnectionOutput final : public protocol::FrameOutlet {
 public:
  using Clock = std::chrono::steady_clock;

  // `out` and `cut` stay in use until retire() returns. `cut` ends the
  // transport both ways, waking a read or write blocked on it.
  ConnectionOutput(protocol::OutputStream& out, std::function<void()> cut,
                   std::size_t max_frames = protocol::OUT_QUEUE_CAPACITY,
                   std::size_t max_bytes = protocol::OUT_QUEUE_BYTES);

  // Never waits.
  QueueResult send(protocol::OutFrame frame) { return send_by(std::move(frame), std::nullopt); }
  // Waits for room until `deadline`; full when there was none by then.
  QueueResult send_by(protocol::OutFrame frame, std::optional<Clock::time_point> deadline);
  // Waits for room until `deadline`; a connection still full then is cut.
  // Whether the frame was queued.
  bool deliver(protocol::OutFrame frame, Clock::time_point deadline);
  // The same for a run: its frames count one by one against the bounds,
  // and it is queued whole or not at all.
  QueueResult send(std::shared_ptr<const FrameRun> run) { return send_by(std::move(run), std::nullopt); }
  QueueResult send_by(std::shared_ptr<const FrameRun> run, std::optional<Clock::time_point> deadline);
  bool deliver(std::shared_ptr<const FrameRun> run, Clock::time_point deadline);
  // A reply: delivered with LAG_PATIENCE.
  bool offer(protocol::OutFrame frame) override { return deliver(std::move(frame), Clock::now() + LAG_PATIENCE); }

  // The handshake succeeded.
  void greeted();
  // The writer thread's body: sends until closed and drained, or until a
  // write fails. A connection not greeted within `hello_limit` is cut.
  void run_writer(std::chrono::milliseconds hello_limit);
  // No frame is taken any more; what is queued is still sent.
  void close();
  // Cuts the transport: the peer sees its connection end and can come back.
  void disconnect();
  // Once the writer has ended: the transport is about to go and is never
  // touched again.
  void retire();

  std::size_t queued_frames() const;

 private:
  // A frame, with its head, or a run, already encoded.
  struct Entry {
    std::optional<protocol::OutFrame> frame;
    std::shared_ptr<const FrameRun> run;
    std::array<std::uint8_t, 5> head{};
    std::size_t head_size = 0;
    std::span<const std::uint8_t> body;
    std::size_t frames = 1;
    std::size_t payload = 0;  // what the byte bound counts
    std::size_t sent = 0;     // bytes of head and body already on the wire
    std::size_t size() const { return head_size + body.size(); }
    std::span<const std::uint8_t> head_part() const { return {head.data(), head_size}; }
    void settle();
  };
  static Entry entry_of(protocol::OutFrame frame);
  static Entry entry_of(std::shared_ptr<const FrameRun> run);
  QueueResult send_entry(Entry entry, std::optional<Clock::time_point> deadline);
  bool deliver_entry(Entry entry, Clock::time_point deadline);
  bool fits(const Entry& entry) const;
  void cut_locked();

  protocol::OutputStream& out_;
  std::function<void()> cut_;
  const std::size_t max_frames_;
  const std::size_t max_bytes_;

  mutable std::mutex mutex_;
  std::condition_variable ready_;  // the writer's: work, or the end
  std::condition_variable room_;   // producers waiting for room
  std::deque<Entry> items_;
  std::size_t queued_frames_ = 0;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;  // one thread has the transport; everyone else queues
  bool closed_ = false;
  bool greeted_ = false;
  bool retired_ = false;
};

}  // namespace quarn::daemon
