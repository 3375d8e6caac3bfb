// A daemon session's shell prints a file through the whole application path
// (daemon -> node client -> the terminal's byte channel, as pty_spawn wires
// it), against the same `cat` read straight off a pseudo-terminal. The
// channel sink copies every chunk, as the window's outbox does; the
// "vs_raw" counter is this run's ratio to the raw figure of the same run.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/terminals/pty_spawn.h"
#include "client/local_daemon.h"
#include "common/uuid.h"
#include "platform/process_lifetime.h"
#include "platform/pty.h"
#include "platform/thread_set.h"
#include "support/daemon_bench.h"
#include "support/strict_main.h"
#include "support/temp_dir.h"

namespace {

using namespace quarn;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileBytes = 64u << 20;
// What the terminal makes of the file: each line's LF becomes CR LF.
constexpr std::size_t kWholeOutput = kFileBytes / 80 * 81;

struct Folders {
  test::TempDir root{"quarn-bench-app"};
  std::string data;
  Folders() {
    for (const char* name : {"run", "profile", "home"}) {
      std::filesystem::create_directories(root.path() / name);
      ::chmod((root.path() / name).c_str(), 0700);
    }
    ::setenv("XDG_RUNTIME_DIR", (root.path() / "run").c_str(), 1);
    ::setenv("USERPROFILE", (root.path() / "profile").c_str(), 1);
    ::setenv("HOME", (root.path() / "home").c_str(), 1);
    ::setenv("QUARN_SHELL", "/bin/sh", 1);
    data = (root.path() / "data.txt").string();
    bench::write_text_file(data, kFileBytes);
  }
};

Folders& folders() {
  static Folders f;
  return f;
}

double raw_mb_per_s = 0;  // of this run, for the ratio

// Counts and copies what reaches the terminal's channel.
class CopyingChannel final : public client::ByteChannel {
 public:
  bool send(std::span<const std::uint8_t> bytes) override {
    last_.assign(bytes.begin(), bytes.end());
    bytes_ += bytes.size();
    return true;
  }
  std::size_t bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> last_;
  std::size_t bytes_ = 0;
};

// Waits for the session's exit, which the client reports after the last output.
class ExitSink final : public client::EventSink {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    if (event == client::kPtyExitEvent) exits_.push_back(std::move(payload));
    if (event == app::terminals::kSpawnResultEvent) results_.push_back(std::move(payload));
    changed_.notify_all();
  }
  // True once the session's exit has arrived; false when `stalled` says the
  // output stopped without it (the daemon dropped this connection from the
  // session for falling behind).
  bool wait_exit(const std::string& uuid, const std::function<bool()>& stalled) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (changed_.wait_for(lock, std::chrono::milliseconds(200), [&] {
            return std::find(exits_.begin(), exits_.end(), "\"" + uuid + "\"") != exits_.end();
          }))
        return true;
      if (stalled()) return false;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> exits_, results_;
};

void BM_RawPty(benchmark::State& state) {
  folders();
  std::size_t total = 0;
  double seconds = 0;
  int short_runs = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto pty = platform::PtyMaster::open({50, 200});
    auto reader = pty->clone_reader();
    auto command = platform::PtyCommand::from("/bin/cat", {folders().data}, {"PATH=/bin:/usr/bin"}, "");
    auto child = pty->spawn(command.value(),
                            [](const std::function<int()>& f) { return platform::run_on_spawner(f); });
    std::vector<char> buf(4096);
    std::size_t bytes = 0;
    for (;;) {
      auto n = reader->read(buf);
      if (!n.ok() || *n == 0) break;
      bytes += *n;
    }
    (void)child->wait();
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    if (bytes < kWholeOutput) {
      ++short_runs;
      continue;
    }
    seconds += took;
    total += bytes;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  raw_mb_per_s = seconds > 0 ? static_cast<double>(total) / seconds / 1e6 : 0;
  state.counters["MB_per_s"] = raw_mb_per_s;
  state.counters[bench::kShortCounter] = short_runs;
}

void BM_DaemonToChannel(benchmark::State& state) {
  folders();
  auto events = std::make_shared<ExitSink>();
  auto made = client::connect_local_daemon(events, 4242, {QUARN_BENCH_BIN, {}});
  if (!made) {
    state.SkipWithError(made.error().c_str());
    return;
  }
  app::terminals::TerminalServices services;
  services.manager = std::make_shared<app::TerminalManager>();
  services.daemon = std::make_shared<client::DaemonState>();
  services.events = events;
  // No credits: the page's parse never holds the output back here.
  services.spawn_threads = std::make_shared<platform::ThreadSet>("bench_app_terminal_throughput");
  services.daemon->set_client("local", *made);
  std::size_t total = 0;
  double seconds = 0;
  int round = 0;
  int dropped = 0;
  for (auto _ : state) {
    auto channel = std::make_shared<CopyingChannel>();
    app::terminals::PtySpawnArgs args;
    args.cols = 200;
    args.rows = 50;
    args.onData = channel;
    args.uuid = new_uuid_v7();
    args.execCmd = "cat " + folders().data + "\n";
    args.spawnToken = std::to_string(round++);
    auto start = Clock::now();
    if (auto spawned = app::terminals::pty_spawn(services, args); !spawned.ok()) {
      state.SkipWithError(("pty_spawn failed: " + spawned.error()).c_str());
      break;
    }
    std::size_t seen = 0;
    auto last_change = Clock::now();
    bool ended = events->wait_exit(*args.uuid, [&] {
      if (channel->bytes() != seen) {
        seen = channel->bytes();
        last_change = Clock::now();
      }
      return Clock::now() - last_change > std::chrono::seconds(3);
    });
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    const bool whole = channel->bytes() >= kWholeOutput;
    if (!ended || !whole) {
      // Not a throughput figure: the run says how often it happened, and
      // the program fails.
      ++dropped;
      continue;
    }
    seconds += took;
    total += channel->bytes();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  state.counters["dropped_runs"] = dropped;
  state.counters[bench::kShortCounter] = dropped;
  const double mb = seconds > 0 ? static_cast<double>(total) / seconds / 1e6 : 0;
  state.counters["MB_per_s"] = mb;
  if (raw_mb_per_s > 0) state.counters["vs_raw"] = mb / raw_mb_per_s;
  (void)(*made)->shutdown_daemon();
  services.daemon->set_client("local", nullptr);
  client::wait_daemon_exit(std::chrono::seconds(5));
}

BENCHMARK(BM_RawPty)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DaemonToChannel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

QUARN_STRICT_BENCHMARK_MAIN()
