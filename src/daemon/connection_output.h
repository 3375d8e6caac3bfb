#pragma once
// Everything a connection sends, in order: frames from its own handlers and
// from the sessions it watches. A frame offered while nothing waits is
// written at once by the offering thread, as far as the transport takes it
// without waiting; the rest waits in a queue bounded in frames and in bytes
// that the connection's writer thread sends in one gathered write per batch.
// Nothing offered ever waits for room: at the bound a frame is refused, and
// a session whose output is refused sends the rest from its ring as room
// comes (when_room), so a client that reads slowly holds up nobody else.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <condition_variable>
#include <map>
#include <memory>
#include <optional>

#include "daemon/frame_run.h"
#include "protocol/byte_stream.h"
#include "protocol/out_frame.h"

namespace quarn::daemon {

enum class QueueResult { queued, full, closed };

class ConnectionOutput final : public protocol::FrameOutlet {
 public:
  using Clock = std::chrono::steady_clock;

  // `out` and `cut` stay in use until retire() returns. `cut` ends the
  // transport both ways, waking a read or write blocked on it.
  ConnectionOutput(protocol::OutputStream& out, std::function<void()> cut,
                   std::size_t max_frames = protocol::OUT_QUEUE_CAPACITY,
                   std::size_t max_bytes = protocol::OUT_QUEUE_BYTES);

  // A reply or a session's event. Never waits: full once the queue holds
  // its whole bounds, and the frame is dropped.
  QueueResult send(protocol::OutFrame frame);
  // A session's output, a frame or a run (whose frames count one by one
  // and which is queued whole or not at all). Never waits: full once the
  // queue holds the output's share of the bounds, so replies and events
  // keep room of their own on a connection that output fills.
  QueueResult send_output(protocol::OutFrame frame);
  QueueResult send_output(std::shared_ptr<const FrameRun> run);
  // A reply, as the reply path offers it.
  bool offer(protocol::OutFrame frame) override { return send(std::move(frame)) == QueueResult::queued; }

  // `fill` runs on the writer thread each time the queue has drained to
  // half of the output's share, until it answers false: what a session
  // whose output this connection fell behind sends as room comes. One per
  // key; a later one replaces it. It may send and must never wait. Dropped
  // once the connection closes.
  void when_room(const void* key, std::function<bool()> fill);
  void forget_room(const void* key);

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
  struct Bounds {
    std::size_t frames;
    std::size_t bytes;
  };
  struct Fill {
    std::function<bool()> more;
    std::uint64_t generation = 0;
  };
  static Entry entry_of(protocol::OutFrame frame);
  static Entry entry_of(std::shared_ptr<const FrameRun> run);
  QueueResult send_entry(Entry entry, Bounds bounds);
  bool fits(const Entry& entry, Bounds bounds) const;
  bool fill_due() const;
  void run_fills(std::unique_lock<std::mutex>& lock);
  // Takes the fills out, for the caller to let go outside the lock.
  std::map<const void*, Fill> take_fills_locked();
  void cut_locked();

  protocol::OutputStream& out_;
  std::function<void()> cut_;
  const Bounds whole_;
  const Bounds output_;

  mutable std::mutex mutex_;
  std::condition_variable ready_;  // the writer's: work, or the end
  std::deque<Entry> items_;
  std::map<const void*, Fill> fills_;
  std::uint64_t fill_generation_ = 0;
  // The fills ran since the last write: they run again only once the
  // writer has made room, or a new one comes.
  bool filled_since_write_ = false;
  std::uint64_t accepted_ = 0;  // entries ever taken, written at once or queued
  std::size_t queued_frames_ = 0;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;  // one thread has the transport; everyone else queues
  bool closed_ = false;
  bool greeted_ = false;
  bool retired_ = false;
};

}  // namespace quarn::daemon
