#pragma once
// A session's recent output, addressed by absolute byte offsets counted from
// the session's start. Not thread-safe: the session's ring mutex guards it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace quarn::daemon {

struct RingSlice {
  std::uint64_t from_offset = 0;
  std::uint64_t to_offset = 0;
  std::vector<std::uint8_t> bytes;  // the output from from_offset up to to_offset
};

class OutputRing {
 public:
  // Holds at most `max_bytes` (at least 1) after every append.
  explicit OutputRing(std::uint64_t max_bytes);

  std::uint64_t total_written() const { return total_written_; }
  std::uint64_t start_offset() const { return total_written_ - held_; }
  std::size_t held() const { return held_; }
  std::size_t max_bytes() const { return max_bytes_; }

  friend void ring_append(OutputRing& ring, std::span<const std::uint8_t> bytes);
  friend RingSlice ring_read_since(const OutputRing& ring, std::int64_t since_offset);

// At most `max_bytes` held from `from` on (from the oldest held byte when it
// is older); nothing at or past the total.
RingSlice ring_read_range(const OutputRing& ring, std::uint64_t from, std::size_t max_bytes);
  friend RingSlice ring_read_range(const OutputRing& ring, std::uint64_t from, std::size_t max_bytes);

 private:
  void grow_to(std::size_t capacity);
  void copy_out(std::size_t index, std::size_t count, std::uint8_t* out) const;

  std::size_t max_bytes_;
  std::size_t capacity_;
  // Circular; head_ is the oldest held byte. Not zeroed: only held bytes are
  // ever read, and room never written costs no resident memory.
  std::unique_ptr<std::uint8_t[]> storage_;
  std::size_t head_ = 0;
  std::size_t held_ = 0;
  std::uint64_t total_written_ = 0;
};

// Keeps the last max_bytes of all output ever appended.
void ring_append(OutputRing& ring, std::span<const std::uint8_t> bytes);
void ring_append(OutputRing& ring, std::string_view bytes);

// Everything held from `since_offset` on (from the oldest held byte when it is
// older); nothing, at the total, for a negative offset or one at or past it.
RingSlice ring_read_since(const OutputRing& ring, std::int64_t since_offset);

// At most `max_bytes` held from `from` on (from the oldest held byte when it
// is older); nothing at or past the total.
RingSlice ring_read_range(const OutputRing& ring, std::uint64_t from, std::size_t max_bytes);

}  // namespace quarn::daemon
