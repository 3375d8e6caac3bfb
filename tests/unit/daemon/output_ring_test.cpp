#include "daemon/output_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace quarn::daemon {
namespace {

// Output byte at absolute offset i of a session: distinct across 251 offsets,
// so a slice taken from the wrong place never compares equal by accident.
std::uint8_t byte_at(std::uint64_t offset) { return static_cast<std::uint8_t>(offset % 251); }

std::vector<std::uint8_t> output(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint8_t> bytes;
  for (std::uint64_t i = from; i < to; ++i) bytes.push_back(byte_at(i));
  return bytes;
}

// Appends chunks of the given sizes, continuing the session's output.
OutputRing ring_after(std::uint64_t max_bytes, const std::vector<std::size_t>& chunks) {
  OutputRing ring(max_bytes);
  std::uint64_t written = 0;
  for (std::size_t size : chunks) {
    auto chunk = output(written, written + size);
    ring_append(ring, chunk);
    written += size;
  }
  return ring;
}

struct ReadCase {
  const char* name;
  std::uint64_t max_bytes;
  std::vector<std::size_t> chunks;
  std::int64_t since;
  std::uint64_t from;
  std::uint64_t to;
};

class RingRead : public testing::TestWithParam<ReadCase> {};

TEST_P(RingRead, AnswersTheHeldPartFromTheRequestedOffset) {
  const ReadCase& c = GetParam();
  OutputRing ring = ring_after(c.max_bytes, c.chunks);
  RingSlice slice = ring_read_since(ring, c.since);
  EXPECT_EQ(slice.from_offset, c.from);
  EXPECT_EQ(slice.to_offset, c.to);
  EXPECT_EQ(slice.bytes, output(c.from, c.to));
  // The invariants that hold after every operation.
  EXPECT_LE(ring.held(), ring.max_bytes());
  EXPECT_EQ(ring.start_offset() + ring.held(), ring.total_written());
  EXPECT_EQ(slice.to_offset, ring.total_written());
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, RingRead,
    testing::Values(
        ReadCase{"OlderThanHeldStartsAtOldest", 10, {6, 7}, 0, 3, 13},
        ReadCase{"InsideHeld", 10, {6, 7}, 5, 5, 13},
        ReadCase{"AtTotalGivesNothing", 10, {6, 7}, 13, 13, 13},
        ReadCase{"PastTotalGivesNothing", 10, {6, 7}, 20, 13, 13},
        ReadCase{"NegativeGivesNothing", 10, {6, 7}, -1, 13, 13},
        ReadCase{"MostNegativeGivesNothing", 10, {6, 7}, INT64_MIN, 13, 13},
        ReadCase{"SizeOneKeepsLastByte", 1, {3, 1, 5}, 0, 8, 9},
        ReadCase{"SizeZeroActsAsOne", 0, {4}, 0, 3, 4},
        ReadCase{"FreshRingZero", 10, {}, 0, 0, 0},
        ReadCase{"FreshRingNegative", 10, {}, -5, 0, 0},
        ReadCase{"FreshRingAhead", 10, {}, 7, 0, 0},
        ReadCase{"ChunkLargerThanRingKeepsItsTail", 10, {4, 25}, 0, 19, 29},
        ReadCase{"ChunkExactlyRingSize", 10, {3, 10}, 0, 3, 13},
        ReadCase{"NothingDroppedYet", 10, {4, 5}, 2, 2, 9},
        // Many wraps of the circular storage: the read must be contiguous.
        ReadCase{"WrapsManyTimes", 7, {3, 5, 2, 6, 4, 1, 6, 5}, 25, 25, 32},
        ReadCase{"GrowsPastInitialRoom", 10000, {4096, 4096, 4096}, 0, 2288, 12288},
        ReadCase{"GrowsAndWraps", 6000, {4000, 4000, 4000}, 7000, 7000, 12000},
        // Small reads that outgrow the room several times over.
        ReadCase{"GrowsInSmallSteps", 100000, std::vector<std::size_t>(40, 700), 0, 0, 28000},
        // Trimmed by an append that also needs more room.
        ReadCase{"TrimsWhileGrowing", 3000, {1000, 1000, 1500}, 0, 500, 3500}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(RingAppend, KeepsExactlyTheLastBytesAcrossRandomChunkSizes) {
  // Chunk sizes from a fixed linear congruential sequence: deterministic, yet
  // every relation of chunk size to free room and to wrap position occurs.
  for (std::uint64_t max_bytes : {1u, 2u, 5u, 64u, 4096u, 5000u}) {
    OutputRing ring(max_bytes);
    std::uint64_t written = 0;
    std::uint32_t state = 12345;
    for (int step = 0; step < 400; ++step) {
      state = state * 1103515245u + 12345u;
      std::size_t size = (state >> 16) % (max_bytes * 2 + 3);
      ring_append(ring, output(written, written + size));
      written += size;
      std::uint64_t kept = std::min<std::uint64_t>(written, max_bytes);
      ASSERT_EQ(ring.total_written(), written);
      ASSERT_EQ(ring.start_offset(), written - kept);
      RingSlice all = ring_read_since(ring, 0);
      ASSERT_EQ(all.bytes, output(written - kept, written)) << "max " << max_bytes << " step " << step;
    }
  }
}

}  // namespace
}  // namespace quarn::daemon
