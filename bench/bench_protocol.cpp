// Frame codec and handshake bodies, in memory: the codec must never be what
// limits terminal throughput.

#include <benchmark/benchmark.h>

#include "protocol/frame_codec.h"
#include "protocol/handshake.h"
#include "protocol/json_frame.h"

namespace {

using namespace quarn::protocol;

// The first three benchmarks write, read and round-trip one 4 KiB terminal output frame through
// memory streams, so no system call is in the figures. The rest encode and decode the two
// handshake bodies through the write_body and read_body templates, which take the frame tag from
// the record type. Inputs are prepared before each timed loop, and results go to DoNotOptimize so
// that the work is not removed.
constexpr std::size_t kPayload = 4096;

Bytes pty_payload() { return Bytes(kPayload, 0x41); }

void BM_WriteFrame4K(benchmark::State& state) {
  Bytes payload = pty_payload();
  MemoryOutput out;
  for (auto _ : state) {
    // Without this the output would grow by one frame per iteration.
    out.clear();
    auto st = write_frame(out, FrameTag::PtyOutput, payload);
    benchmark::DoNotOptimize(st);
    benchmark::DoNotOptimize(out.bytes().data());
  }
  // Counts 4096 + 5 = 4101 bytes per iteration, more than the payload alone.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (kPayload + 5)));
}
BENCHMARK(BM_WriteFrame4K);

void BM_ReadFrame4K(benchmark::State& state) {
  Bytes wire = *encode_frame(FrameTag::PtyOutput, pty_payload());
  for (auto _ : state) {
    // A new input each time, because reading moves through it; the encoded bytes themselves are
    // reused.
    MemoryInput in(wire);
    auto frame = read_frame(in);
    benchmark::DoNotOptimize(frame);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_ReadFrame4K);

void BM_RoundTripFrame4K(benchmark::State& state) {
  Bytes payload = pty_payload();
  MemoryOutput out;
  for (auto _ : state) {
    out.clear();
    (void)write_frame(out, FrameTag::PtyOutput, payload);
    // Reads what was just written, so it must come after the write and be done before the next
    // clear().
    MemoryInput in(out.bytes());
    auto frame = read_frame(in);
    benchmark::DoNotOptimize(frame);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (kPayload + 5)));
}
BENCHMARK(BM_RoundTripFrame4K);

Hello sample_hello() { return Hello{1, "hello", PROTOCOL_VERSION, 424242}; }

HelloOk sample_hello_ok() {
  SystemInfo sys;
  sys.platform = "linux";
  sys.arch = "x86_64";
  sys.osName = "Debian GNU/Linux";
  sys.osVersion = "12";
  sys.osLong = "Linux 12 Debian GNU/Linux";
  sys.kernelVersion = "6.1.0-18-amd64";
  sys.cpuBrand = "AMD EPYC 7B13";
  sys.cpuVendor = "AuthenticAMD";
  sys.cpuFrequencyMhz = 2450;
  sys.physicalCores = 4;
  sys.logicalCores = 8;
  // This is 24 GiB, beyond 32 bits, so the body carries a number that needs a 64-bit field.
  sys.totalMemoryBytes = 25769803776;
  sys.uptimeSecs = 123456;
  return HelloOk{1, PROTOCOL_VERSION, 5151, 3, "01890a5d-ac96-774b-bcce-b302099a8057", 7, "0.1.14", sys};
}

// Times building the whole frame from the record. The sizes are summed from the frames themselves,
// since the body's length is known only after encoding.
template <class Record>
void write_body(benchmark::State& state, const Record& record) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    Frame frame = encode_json_frame(Record::frame_tag, record);
    bytes += frame.payload.size();
    benchmark::DoNotOptimize(frame);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The frame is encoded once, outside the timing; each iteration decodes the same payload.
template <class Record>
void read_body(benchmark::State& state, const Record& record) {
  Frame frame = encode_json_frame(Record::frame_tag, record);
  for (auto _ : state) {
    auto got = decode_json<Record>(frame.payload);
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.payload.size()));
}

void BM_WriteHello(benchmark::State& state) { write_body(state, sample_hello()); }
void BM_ReadHello(benchmark::State& state) { read_body(state, sample_hello()); }
void BM_WriteHelloOk(benchmark::State& state) { write_body(state, sample_hello_ok()); }
void BM_ReadHelloOk(benchmark::State& state) { read_body(state, sample_hello_ok()); }
BENCHMARK(BM_WriteHello);
BENCHMARK(BM_ReadHello);
BENCHMARK(BM_WriteHelloOk);
BENCHMARK(BM_ReadHelloOk);

}  // namespace

BENCHMARK_MAIN();
