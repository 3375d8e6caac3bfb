#pragma once
// Consecutive PtyOutput frames of one session, encoded once into one buffer
// that every watching connection sends from as it is. A busy shell's output
// fills a run read after read, so it costs one gathered write per run and
// connection instead of one per read, and no allocation per frame.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/page_memory.h"
#include "protocol/binary_bodies.h"

namespace quarn::daemon {

class FrameRun {
 public:
  // Room for `max_frames` frames of up to MAX_PTY_OUTPUT bytes each, in pages
  // of its own (std::bad_alloc when the system has none): what a read never
  // reaches is never resident, and the pages go back whole with the run.
  FrameRun(const protocol::UuidBytes& uuid, std::size_t max_frames);

  // Where the next frame's data goes: MAX_PTY_OUTPUT bytes, or nothing when
  // the run is full. Stays valid until the next commit or clear.
  std::span<char> room();
  // The next frame holds the first `data_bytes` of room().
  void commit(std::size_t data_bytes);
  void clear();

  bool full() const { return frames_.size() == max_frames_; }
  std::size_t frames() const { return frames_.size(); }
  // The frames as they go on the wire.
  std::span<const std::uint8_t> wire() const { return {bytes_, used_}; }
  // The frames' payloads (UUID and data) together: what a queue's byte bound counts.
  std::size_t payload_bytes() const { return used_ - frames_.size() * kFrameHead; }
  // The data of frame `i`, without its head and UUID.
  std::span<const std::uint8_t> data(std::size_t i) const;
  // A run holding far less than its room, in a buffer of its own size, so a
  // queue that keeps it holds no more memory than it counts.
  std::shared_ptr<const FrameRun> compact_copy() const;
  bool mostly_empty() const { return used_ * 2 < room_bytes_; }

 private:
  static constexpr std::size_t kFrameHead = 5;  // length and tag
  static constexpr std::size_t kHead = kFrameHead + sizeof(protocol::UuidBytes);
  FrameRun(const FrameRun& other, std::size_t room_bytes);

  protocol::UuidBytes uuid_;
  std::size_t max_frames_;
  std::size_t room_bytes_;
  // A reader's run lives in pages, a compact copy on the heap. Not zeroed:
  // only what was written is ever read.
  platform::PageMemory pages_;
  std::unique_ptr<std::uint8_t[]> heap_;
  std::uint8_t* bytes_;
  std::size_t used_ = 0;
  std::vector<std::uint32_t> frames_;  // where each frame's data begins
};

// The runs of one reader: a run comes back for reuse once no connection's
// queue holds it any more. At most `kept` are kept, and one spare when free.
class FrameRunPool {
 public:
  FrameRunPool(const protocol::UuidBytes& uuid, std::size_t frames_per_run, std::size_t kept);
  // An empty run, reused when one is free.
  std::shared_ptr<FrameRun> take();
  // Gives back every run no queue holds, pages and all: for a reader whose
  // shell has gone quiet.
  void release_free();

 private:
  protocol::UuidBytes uuid_;
  std::size_t frames_per_run_;
  std::size_t kept_;
  std::vector<std::shared_ptr<FrameRun>> runs_;
};

}  // namespace quarn::daemon
