// The session ring: appending pseudo-terminal chunks, and the full replay an
// Attach copies out of it.
#include <benchmark/benchmark.h>

#include <vector>

#include "daemon/output_ring.h"

namespace {

using quarn::daemon::OutputRing;

// One benchmark times appends to a ring, the other times copying a filled ring back out. Both work
// on a ring built before the loop and count the bytes moved per iteration.
void BM_RingAppendChunks(benchmark::State& state) {
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  // With 4096-byte chunks the ring is full after 128 appends, with 64-byte ones after 8192; later
  // iterations measure overwriting old bytes.
  OutputRing ring(512 * 1024);
  std::vector<std::uint8_t> bytes(chunk, 'x');
  for (auto _ : state) {
    quarn::daemon::ring_append(ring, bytes);
    benchmark::DoNotOptimize(ring.total_written());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk));
}
BENCHMARK(BM_RingAppendChunks)->Arg(64)->Arg(4096);

void BM_RingReplayFull(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  OutputRing ring(size);
  std::vector<std::uint8_t> chunk(4093, 'y');  // odd size: the held bytes wrap
  while (ring.total_written() < 3 * size) quarn::daemon::ring_append(ring, chunk);
  for (auto _ : state) {
    // Offset 0 lies far behind by now, since three times the ring's size has been written.
    auto slice = quarn::daemon::ring_read_since(ring, 0);
    benchmark::DoNotOptimize(slice.bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_RingReplayFull)->Arg(512 * 1024)->Arg(2 * 1024 * 1024);

}  // namespace

BENCHMARK_MAIN();
