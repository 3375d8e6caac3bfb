// Output of `cat` through a daemon session to one attached client, against
// the same `cat` read straight from a pseudo-terminal; four sessions at once
// against one; the replay of a full ring on Attach; the daemon's memory per
// idle session.

#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <fstream>
#include <random>
#include <thread>

#include "platform/process_lifetime.h"
#include "platform/pty.h"
#include "protocol/session_replies.h"
#include "protocol/session_requests.h"
#include "support/daemon_bench.h"
#include "support/daemon_harness.h"
#include "support/strict_main.h"

namespace {

using namespace quarn;
using test::Client;
using test::Clock;
using test::Daemon;
using protocol::FrameTag;
using bench::BufferedInput;
using bench::hello;
using bench::rss_bytes;
using bench::uuid_for;

constexpr std::size_t kFileBytes = 64u << 20;
// What one session's terminal makes of the file: each LF becomes CR LF.
constexpr std::size_t kWholeOutput = kFileBytes / 80 * 81;

// MB/s of the raw pseudo-terminals by how many ran at once, for the ratio.
std::map<int, double> raw_mb_per_s;

const std::string& data_file() {
  static test::TempDir dir("quarn-bench");
  static std::string path = [] {
    std::string p = dir / "data.txt";
    bench::write_text_file(p, kFileBytes);
    return p;
  }();
  return path;
}

// Reads one session's output until its Exited; the bytes of output seen.
std::size_t drain_session(Client& c) {
  BufferedInput in(c.fd());
  std::size_t bytes = 0;
  for (;;) {
    auto f = protocol::read_frame(in);
    if (!f.ok()) break;
    if (f->tag == FrameTag::PtyOutput) bytes += f->payload.size() - 16;
    if (f->tag == FrameTag::Exited) break;
  }
  return bytes;
}

protocol::Spawn cat_spawn(int i, const std::string& kind = "term") {
  protocol::Spawn s;
  s.id = 2;
  s.uuid = uuid_for(i);
  s.kind = kind;
  s.cols = 200;
  s.rows = 50;
  s.shell = "/bin/sh";
  s.execCmd = "cat " + data_file() + "\n";
  return s;
}

void start_daemon(Daemon& daemon) {
  ::setenv("QUARN_BIN", QUARN_BENCH_BIN, 0);
  if (!daemon.start()) std::abort();
}

// `count` ptys each running cat of the file at once, read by one thread each.
void BM_RawPty(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  data_file();
  std::size_t total = 0;
  double seconds = 0;
  int short_runs = 0;
  for (auto _ : state) {
    std::atomic<std::size_t> bytes{0};
    auto start = Clock::now();
    std::vector<std::thread> readers;
    for (int i = 0; i < count; ++i) {
      readers.emplace_back([&] {
        auto pty = platform::PtyMaster::open({50, 200});
        auto reader = pty->clone_reader();
        auto command = platform::PtyCommand::from("/bin/cat", {data_file()}, {"PATH=/bin:/usr/bin"}, "");
        auto child = pty->spawn(command.value(),
                                [](const std::function<int()>& f) { return platform::run_on_spawner(f); });
        std::vector<char> buf(4096);
        for (;;) {
          auto n = reader->read(buf);
          if (!n.ok() || *n == 0) break;
          bytes += *n;
        }
        (void)child->wait();
      });
    }
    for (auto& t : readers) t.join();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    if (bytes < kWholeOutput * static_cast<std::size_t>(count)) {
      ++short_runs;
      continue;
    }
    seconds += took;
    total += bytes;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  raw_mb_per_s[count] = seconds > 0 ? static_cast<double>(total) / seconds / 1e6 : 0;
  state.counters["MB_per_s"] = raw_mb_per_s[count];
  state.counters[bench::kShortCounter] = short_runs;
}

// `sessions` sessions each cat the file at once, each to its own client.
void BM_ThroughDaemon(benchmark::State& state) {
  const int sessions = static_cast<int>(state.range(0));
  data_file();
  Daemon daemon;
  start_daemon(daemon);
  std::size_t total = 0;
  double seconds = 0;
  int short_runs = 0;
  int round = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < sessions; ++i) {
      clients.push_back(std::make_unique<Client>(daemon.socket_path()));
      hello(*clients.back());
    }
    std::atomic<std::size_t> bytes{0};
    auto start = Clock::now();
    std::vector<std::thread> readers;
    for (int i = 0; i < sessions; ++i) {
      readers.emplace_back([&, i] {
        clients[i]->send_json(FrameTag::Spawn, cat_spawn(round * 100 + i));
        bytes += drain_session(*clients[i]);
      });
    }
    for (auto& t : readers) t.join();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    ++round;
    // Short when a client fell so far behind that the daemon dropped it:
    // no figure.
    if (bytes < kWholeOutput * static_cast<std::size_t>(sessions)) {
      ++short_runs;
      continue;
    }
    seconds += took;
    total += bytes;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  const double mb = seconds > 0 ? static_cast<double>(total) / seconds / 1e6 : 0;
  state.counters["MB_per_s"] = mb;
  if (raw_mb_per_s[sessions] > 0) state.counters["vs_raw"] = mb / raw_mb_per_s[sessions];
  state.counters[bench::kShortCounter] = short_runs;
}

// Attach with offset 0 to a session whose 2 MiB ring is full: time until the
// whole Scrollback has arrived.
void BM_FullRingAttach(benchmark::State& state) {
  Daemon daemon;
  start_daemon(daemon);
  Client owner(daemon.socket_path());
  hello(owner);
  auto req = cat_spawn(1, "ai-term");  // 2 MiB ring
  req.execCmd = "head -c 3000000 " + data_file() + "; exec sleep 600\n";
  owner.send_json(FrameTag::Spawn, req);
  BufferedInput in(owner.fd());
  std::size_t seen = 0;
  while (seen < 3000000 + 3000000 / 80) {
    auto f = protocol::read_frame(in);
    if (!f.ok()) std::abort();
    if (f->tag == FrameTag::PtyOutput) seen += f->payload.size() - 16;
  }
  std::size_t replayed = 0;
  for (auto _ : state) {
    Client c(daemon.socket_path());
    hello(c);
    BufferedInput cin(c.fd());
    auto start = Clock::now();
    c.send_json(FrameTag::Attach, protocol::Attach{2, "attach", req.uuid, 0, 200, 50});
    for (;;) {
      auto f = protocol::read_frame(cin);
      if (!f.ok()) std::abort();
      if (f->tag == FrameTag::Scrollback) {
        replayed = f->payload.size() - 16;
        break;
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["replayed_bytes"] = static_cast<double>(replayed);
}

// The daemon's resident memory per idle session (its shells are other
// processes and do not count).
void BM_IdleSessionMemory(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Daemon daemon;
    start_daemon(daemon);
    Client c(daemon.socket_path());
    hello(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::size_t before = rss_bytes(daemon.pid());
    for (int i = 0; i < count; ++i) {
      auto req = cat_spawn(i);
      req.execCmd = "exec sleep 600\n";
      c.send_json(FrameTag::Spawn, req);
      c.until(FrameTag::Spawned);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::size_t after = rss_bytes(daemon.pid());
    state.counters["bytes_per_session"] = static_cast<double>(after - before) / count;
    state.SetIterationTime(0.001);
  }
}

BENCHMARK(BM_RawPty)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ThroughDaemon)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FullRingAttach)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_IdleSessionMemory)->Arg(50)->UseManualTime()->Iterations(1);

}  // namespace

QUARN_STRICT_BENCHMARK_MAIN()
