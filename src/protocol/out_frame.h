#pragma once
// An encoded frame shared by reference count, so one broadcast frame can sit
// in many connections' queues and is freed with its last entry. The unit of
// a daemon connection's outgoing queue.

#include <cstddef>
#include <memory>
#include <span>

#include "protocol/bounded_queue.h"
#include "protocol/frame_codec.h"

namespace quarn::protocol {

class OutFrame {
 public:
  explicit OutFrame(Frame frame) : frame_(std::make_shared<const Frame>(std::move(frame))) {}
  FrameTag tag() const { return frame_->tag; }
  std::span<const std::uint8_t> payload() const { return frame_->payload; }

 private:
  std::shared_ptr<const Frame> frame_;
};

inline IoStatus write_out_frame(OutputStream& out, const OutFrame& frame) {
  return write_frame(out, frame.tag(), frame.payload());
}

// Frames waiting for one connection's writer: at most this many, and at most
// OUT_QUEUE_BYTES of payload unless the queue is empty, so one frame of any
// size still fits.
inline constexpr std::size_t OUT_QUEUE_CAPACITY = 1024;
inline constexpr std::size_t OUT_QUEUE_BYTES = 8u << 20;
using OutQueue = BoundedQueue<OutFrame>;

inline std::shared_ptr<OutQueue> make_out_queue() {
  return std::make_shared<OutQueue>(OUT_QUEUE_CAPACITY);
}

// Where a connection's outgoing frames go: a queue, or a connection's own
// output that may also write at once.
class FrameOutlet {
 public:
  virtual ~FrameOutlet() = default;
  // Never waits; false when the frame was dropped (full or closed).
  virtual bool offer(OutFrame frame) = 0;
};

class QueueOutlet final : public FrameOutlet {
 public:
  explicit QueueOutlet(std::shared_ptr<OutQueue> queue) : queue_(std::move(queue)) {}
  bool offer(OutFrame frame) override { return queue_->try_push(std::move(frame)); }

 private:
  std::shared_ptr<OutQueue> queue_;
};

// What handlers and broadcasters hold to queue frames on a connection.
class FrameSender {
 public:
  FrameSender() = default;
  explicit FrameSender(std::shared_ptr<FrameOutlet> outlet) : outlet_(std::move(outlet)) {}
  explicit FrameSender(std::shared_ptr<OutQueue> queue)
      : outlet_(queue ? std::make_shared<QueueOutlet>(std::move(queue)) : nullptr) {}
  // Never waits; false when the frame was dropped (queue full, closed, or none).
  bool offer(OutFrame frame) const { return outlet_ && outlet_->offer(std::move(frame)); }

 private:
  std::shared_ptr<FrameOutlet> outlet_;
};

}  // namespace quarn::protocol
