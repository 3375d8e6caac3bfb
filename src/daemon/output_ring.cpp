#include "daemon/output_ring.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quarn::daemon {

namespace {

// Enough for a prompt and a few lines, so the ring of an idle shell takes a
// fraction of a page; the room doubles as output comes, up to the limit.
constexpr std::size_t kInitialRoom = 1024;

std::size_t clamp_size(std::uint64_t max_bytes) {
  if (max_bytes == 0) return 1;
  return static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, std::numeric_limits<std::size_t>::max()));
}

}  // namespace

OutputRing::OutputRing(std::uint64_t max_bytes)
    : max_bytes_(clamp_size(max_bytes)),
      capacity_(std::min(max_bytes_, kInitialRoom)),
      storage_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity_)) {}

// Re-lays the held bytes from index 0 into a larger buffer; never above max.
void OutputRing::grow_to(std::size_t capacity) {
  auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  copy_out(0, held_, bigger.get());
  storage_ = std::move(bigger);
  capacity_ = capacity;
  head_ = 0;
}

// Copies `count` held bytes starting `index` bytes after the oldest one.
void OutputRing::copy_out(std::size_t index, std::size_t count, std::uint8_t* out) const {
  if (count == 0) return;
  std::size_t start = (head_ + index) % capacity_;
  std::size_t first = std::min(count, capacity_ - start);
  std::memcpy(out, storage_.get() + start, first);
  std::memcpy(out + first, storage_.get(), count - first);
}

void ring_append(OutputRing& ring, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  ring.total_written_ += bytes.size();
  if (bytes.size() >= ring.max_bytes_) {
    // Only the tail of this chunk survives the trim.
    bytes = bytes.subspan(bytes.size() - ring.max_bytes_);
    ring.head_ = 0;
    ring.held_ = 0;
  } else if (ring.held_ + bytes.size() > ring.max_bytes_) {
    // Trimming first drops exactly what trimming after the append would.
    std::size_t excess = ring.held_ + bytes.size() - ring.max_bytes_;
    ring.head_ = (ring.head_ + excess) % ring.capacity_;
    ring.held_ -= excess;
  }
  std::size_t needed = ring.held_ + bytes.size();
  if (needed > ring.capacity_) {
    ring.grow_to(std::min(ring.max_bytes_, std::max(needed, ring.capacity_ * 2)));
  }
  std::size_t cap = ring.capacity_;
  std::size_t tail = (ring.head_ + ring.held_) % cap;
  std::size_t first = std::min(bytes.size(), cap - tail);
  std::memcpy(ring.storage_.get() + tail, bytes.data(), first);
  std::memcpy(ring.storage_.get(), bytes.data() + first, bytes.size() - first);
  ring.held_ += bytes.size();
}

void ring_append(OutputRing& ring, std::string_view bytes) {
  ring_append(ring, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

RingSlice ring_read_since(const OutputRing& ring, std::int64_t since_offset) {
  if (since_offset < 0) return RingSlice{ring.total_written_, ring.total_written_, {}};
  return ring_read_range(ring, static_cast<std::uint64_t>(since_offset), ring.held_);
}

RingSlice ring_read_range(const OutputRing& ring, std::uint64_t from, std::size_t max_bytes) {
  RingSlice slice;
  slice.to_offset = ring.total_written_;
  slice.from_offset = ring.total_written_;
  from = std::max(from, ring.start_offset());
  if (from >= ring.total_written_) return slice;
  slice.from_offset = from;
  std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(ring.total_written_ - from, max_bytes));
  slice.to_offset = from + count;
  slice.bytes.resize(count);
  ring.copy_out(static_cast<std::size_t>(from - ring.start_offset()), count, slice.bytes.data());
  return slice;
}

}  // namespace quarn::daemon
