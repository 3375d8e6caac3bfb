/*
 * Packs the output frames of one session back to back in a single buffer, and recycles those
 * buffers. A writer takes a run from the pool, puts data into room() and calls commit(), which
 * fills in the head and UUID in front of it. The bytes up to used_ are then ready to send, and
 * frames_ records where each frame's data starts. The pool tells a free run by its reference
 * count, so a holder gives one back just by dropping its pointer.
 */
#include "daemon/frame_run.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "protocol/frame_codec.h"

namespace quarn::daemon {

namespace {

platform::PageMemory pages_for(std::size_t bytes) {
  auto pages = platform::PageMemory::map(bytes);
  if (!pages.ok()) throw std::bad_alloc();
  return std::move(*pages);
}

}  // namespace

// At least one frame is allowed, as a run for none would be full from the start. The initializers
// build on each other, so the members must stay declared in this order.
FrameRun::FrameRun(const protocol::UuidBytes& uuid, std::size_t max_frames)
    : uuid_(uuid),
      max_frames_(std::max<std::size_t>(max_frames, 1)),
      room_bytes_(max_frames_ * (kHead + protocol::MAX_PTY_OUTPUT)),
      pages_(pages_for(room_bytes_)),
      bytes_(pages_.data()) {
  frames_.reserve(max_frames_);
}

// The frame limit is the number of frames copied, so a copy is full at once and room() offers
// nothing. The entries of frames_ are offsets, not pointers, and hold for the new buffer
// unchanged.
FrameRun::FrameRun(const FrameRun& other, std::size_t room_bytes)
    : uuid_(other.uuid_),
      max_frames_(other.frames_.size()),
      room_bytes_(room_bytes),
      heap_(std::make_unique_for_overwrite<std::uint8_t[]>(room_bytes)),
      bytes_(heap_.get()),
      used_(other.used_),
      frames_(other.frames_) {
  std::memcpy(bytes_, other.bytes_, used_);
}

std::span<char> FrameRun::room() {
  if (full()) return {};
  return {reinterpret_cast<char*>(bytes_ + used_ + kHead), protocol::MAX_PTY_OUTPUT};
}

void FrameRun::commit(std::size_t data_bytes) {
  // An empty read adds no frame. The data is already in place behind the gap of kHead bytes that
  // room() left, so only that gap is written here.
  if (full() || data_bytes == 0) return;
  data_bytes = std::min(data_bytes, protocol::MAX_PTY_OUTPUT);
  auto head = protocol::frame_head(protocol::FrameTag::PtyOutput, uuid_.size() + data_bytes);
  std::uint8_t* at = bytes_ + used_;
  std::memcpy(at, head.data(), head.size());
  std::memcpy(at + head.size(), uuid_.data(), uuid_.size());
  frames_.push_back(static_cast<std::uint32_t>(used_ + kHead));
  used_ += kHead + data_bytes;
}

void FrameRun::clear() {
  used_ = 0;
  frames_.clear();
}

std::span<const std::uint8_t> FrameRun::data(std::size_t i) const {
  // A frame ends where the next one's head begins. With a kHead of 21 and 100 bytes in frame 0,
  // the data starts are 21 and 142, so frame 0 ends at 121.
  std::size_t end = i + 1 < frames_.size() ? frames_[i + 1] - kHead : used_;
  return {bytes_ + frames_[i], end - frames_[i]};
}

std::shared_ptr<const FrameRun> FrameRun::compact_copy() const {
  return std::shared_ptr<const FrameRun>(new FrameRun(*this, used_));
}

FrameRunPool::FrameRunPool(const protocol::UuidBytes& uuid, std::size_t frames_per_run, std::size_t kept)
    : uuid_(uuid), frames_per_run_(frames_per_run), kept_(kept) {}

std::shared_ptr<FrameRun> FrameRunPool::take() {
  std::shared_ptr<FrameRun> free_run;
  std::size_t spare = 0;
  // Runs a burst left free beyond one spare go, so a session past its burst
  // holds little more than the run it reads into.
  std::erase_if(runs_, [&](const std::shared_ptr<FrameRun>& run) {
    // A count of 1 means the pool's own pointer is the last, so nobody else can be reading the
    // run. With four runs free, one is reused, one stays as the spare and two are dropped.
    if (run.use_count() != 1) return false;
    if (!free_run) {
      free_run = run;
      return false;
    }
    return ++spare > 1;
  });
  if (free_run) {
    // The last other holder let go with a release; this makes its reads of
    // the bytes happen before they are overwritten.
    std::atomic_thread_fence(std::memory_order_acquire);
    free_run->clear();
    return free_run;
  }
  auto fresh = std::make_shared<FrameRun>(uuid_, frames_per_run_);
  // Beyond the kept number a run is still handed out, but the pool does not track it, and it goes
  // with its last holder.
  if (runs_.size() < kept_) runs_.push_back(fresh);
  return fresh;
}

void FrameRunPool::release_free() {
  std::erase_if(runs_, [](const std::shared_ptr<FrameRun>& run) { return run.use_count() == 1; });
}

}  // namespace quarn::daemon
