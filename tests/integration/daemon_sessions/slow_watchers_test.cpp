// Watchers that stop reading a flooding session hold up nobody: the
// writer's keys echo and another watcher's output flows as before, and the
// slow ones, once they read again, get every byte from where they stood or
// word of the gap and the output from there.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "session_steps.h"

namespace quarn::test {
namespace {

using Ms = std::chrono::duration<double, std::milli>;

// A paced flood of numbered lines, a few MB a second: far more than a
// queue holds within a few seconds, and what a client reading it keeps up
// with on a busy machine.
constexpr const char* kFlood =
    "awk 'BEGIN { pad = sprintf(\"%0100d\", 0); for (i = 1; ; i++) { printf \"%09d %s\\n\", i, pad; "
    "if (i % 1000 == 0) { fflush(); system(\"sleep 0.02\") } } }'\n";

// One connection's view of the session, read on a thread of its own.
class ReadingClient {
 public:
  explicit ReadingClient(const std::string& socket) : client_(socket) {}
  ~ReadingClient() { stop(); }

  Client& client() { return client_; }
  void start_reading() {
    reading_ = true;
    thread_ = std::thread([this] { read_loop(); });
  }
  void stop() {
    reading_ = false;
    if (thread_.joinable()) thread_.join();
  }

  struct View {
    std::uint64_t start = 0;  // the offset its output begins at
    std::string before;       // output before a gap
    std::vector<protocol::Attached> gaps;
    std::string after;
    std::vector<Clock::time_point> arrivals;
  };
  View view() const {
    std::lock_guard lock(mutex_);
    return view_;
  }
  std::vector<Clock::time_point> arrivals() const {
    std::lock_guard lock(mutex_);
    return view_.arrivals;
  }
  std::size_t output_size() const {
    std::lock_guard lock(mutex_);
    return view_.before.size() + view_.after.size();
  }
  bool exited() const { return exited_; }
  // When `key` first showed in the output after `from` bytes, waiting for
  // it until `limit`; each byte is looked at once.
  std::optional<Clock::time_point> wait_for_key(char key, std::size_t from, Clock::time_point limit) const {
    std::unique_lock lock(mutex_);
    std::size_t searched = from;
    std::optional<Clock::time_point> seen;
    changed_.wait_until(lock, limit, [&] {
      const std::string& all = view_.gaps.empty() ? view_.before : view_.after;
      auto at = all.find(key, searched);
      searched = std::max(searched, all.size());
      if (at == std::string::npos) return false;
      auto it = std::upper_bound(ends_.begin(), ends_.end(), at);
      seen = view_.arrivals[gap_at_ + static_cast<std::size_t>(it - ends_.begin())];
      return true;
    });
    return seen;
  }

 private:
  void read_loop() {
    const std::string head = uuid_bytes(kUuidA);
    while (reading_) {
      auto f = client_.next(100ms);
      if (!f) continue;
      std::lock_guard lock(mutex_);
      const bool data = f->tag == FrameTag::PtyOutput || f->tag == FrameTag::Scrollback;
      if (data && as_string(f->payload).substr(0, 16) == head) {
        std::string& out = view_.gaps.empty() ? view_.before : view_.after;
        out += as_string(f->payload).substr(16);
        view_.arrivals.push_back(Clock::now());
        ends_.push_back(out.size());
      } else if (f->tag == FrameTag::Exited) {
        exited_ = true;
      } else if (f->tag == FrameTag::Attached) {
        auto gap = protocol::decode_json<protocol::Attached>(f->payload);
        if (gap.ok() && gap->id == 0) {
          view_.gaps.push_back(*gap);
          ends_.clear();
          gap_at_ = view_.arrivals.size();
        } else if (gap.ok()) {
          view_.start = gap->fromOffset;
        }
      }
      changed_.notify_all();
    }
  }

  Client client_;
  std::atomic<bool> reading_{false};
  std::atomic<bool> exited_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  View view_;
  std::vector<std::size_t> ends_;  // the output's size after each frame, since the last gap
  std::size_t gap_at_ = 0;         // the first of those frames in view_.arrivals
};

// The waits between two output frames from `from` on.
std::vector<double> pauses_ms(const std::vector<Clock::time_point>& arrivals, Clock::time_point from) {
  std::vector<double> pauses;
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    if (arrivals[i - 1] >= from) pauses.push_back(Ms(arrivals[i] - arrivals[i - 1]).count());
  }
  return pauses;
}

double worst(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

std::size_t count_over(const std::vector<double>& v, double bound) {
  return static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [&](double x) { return x > bound; }));
}

TEST(SlowWatchers, FourWatchersThatStopReadingHoldUpNeitherTheWriterNorAFifth) {
  Daemon daemon;
  ASSERT_TRUE(daemon.start());
  ReadingClient writer(daemon.socket_path());
  ASSERT_TRUE(greet(writer.client()));
  ASSERT_TRUE(writer.client().send_json(FrameTag::Spawn, spawn_request(2, kUuidA)));
  ASSERT_TRUE(writer.client().until(FrameTag::Spawned));
  writer.start_reading();
  ReadingClient fifth(daemon.socket_path());
  ASSERT_TRUE(greet(fifth.client()));
  ASSERT_TRUE(fifth.client().send_json(FrameTag::Attach, protocol::Attach{2, "attach", kUuidA, 0, 80, 24}));
  fifth.start_reading();
  type(writer.client(), kUuidA, kFlood);

  // Letters never in the flood, typed one at a time while it runs until
  // `done`; each is timed until the terminal's echo of it arrives.
  char next_key = 'a';
  auto echo_delays = [&](const std::function<bool()>& done, Clock::duration limit) {
    std::vector<double> delays;
    for (auto end = Clock::now() + limit; !done() && Clock::now() < end;
         next_key = next_key == 'z' ? 'a' : next_key + 1) {
      const std::size_t from = writer.output_size();
      const auto typed = Clock::now();
      type(writer.client(), kUuidA, std::string(1, next_key));
      const auto echoed = writer.wait_for_key(next_key, from, typed + 10s);
      delays.push_back(echoed ? Ms(*echoed - typed).count() : 10000.0);
      std::this_thread::sleep_for(100ms);  // the pace of typing, not a wait for the daemon
    }
    return delays;
  };
  ASSERT_TRUE(wait_for([&] { return fifth.output_size() > (1u << 20); }, 30s)) << "the flood did not start";
  const auto calm_from = Clock::now();
  const auto calm_echo = echo_delays([&] { return Clock::now() > calm_from + 2s; }, 2s);
  const auto calm_pauses = pauses_ms(fifth.arrivals(), calm_from);

  // Four watchers attach one after another, from the ring's start, and
  // never read. Each one's turn lasts until the session has written more
  // than its connection's queue and socket hold, at whatever pace this
  // machine floods: a watcher that stopped reading used to hold the
  // session for up to 2 s then, each one in its turn.
  constexpr std::size_t kFill = 6u << 20;
  std::vector<std::unique_ptr<ReadingClient>> slow;
  std::vector<double> stuck_echo;
  const auto stuck_from = Clock::now();
  for (std::uint32_t i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<ReadingClient>(daemon.socket_path()));
    ASSERT_TRUE(greet(slow.back()->client()));
    ASSERT_TRUE(slow.back()->client().send_json(FrameTag::Attach,
                                                protocol::Attach{3 + i, "attach", kUuidA, 0, 80, 24}));
    const std::size_t attached_at = writer.output_size();
    auto turn = echo_delays([&] { return writer.output_size() > attached_at + kFill; }, 120s);
    stuck_echo.insert(stuck_echo.end(), turn.begin(), turn.end());
    ASSERT_GT(writer.output_size(), attached_at + kFill) << "the flood was too slow to fill a queue";
  }
  const auto stuck_pauses = pauses_ms(fifth.arrivals(), stuck_from);

  // They read again: each gets the output from where it stood, every byte
  // or the ring's word of a gap and the output from there. The writer saw
  // it all from the start and is the measure.
  for (auto& w : slow) w->start_reading();
  const std::size_t goal = writer.output_size();
  auto caught_up = [&](const ReadingClient& w) {
    auto v = w.view();
    return v.gaps.empty() ? v.start + v.before.size() >= goal : v.gaps.back().toOffset + v.after.size() >= goal;
  };
  EXPECT_TRUE(wait_for([&] { return std::all_of(slow.begin(), slow.end(), [&](auto& w) { return caught_up(*w); }); },
                       60s))
      << "a slow watcher never caught up";
  // The session ends: its Exited reaches each client after all of its
  // output, so by then each holds the whole output from where it began.
  ASSERT_TRUE(writer.client().send_json(FrameTag::Kill, protocol::Kill{50, "kill", kUuidA}));
  std::vector<ReadingClient*> all{&writer, &fifth};
  for (auto& w : slow) all.push_back(w.get());
  EXPECT_TRUE(wait_for([&] {
    return std::all_of(all.begin(), all.end(), [](ReadingClient* w) { return w->exited(); });
  }, 60s)) << "the session's end did not reach every client";
  for (auto* w : all) w->stop();

  const auto truth = writer.view();
  ASSERT_TRUE(truth.gaps.empty()) << "the writer itself fell behind";
  int told = 0;
  for (auto& w : slow) {
    auto v = w->view();
    if (v.gaps.empty()) {
      EXPECT_TRUE(v.before == truth.before.substr(v.start)) << "the output differs";
      continue;
    }
    EXPECT_TRUE(v.before == truth.before.substr(v.start, v.before.size())) << "output before the gap differs";
    ++told;
    ASSERT_EQ(v.gaps.size(), 1u);
    const auto& gap = v.gaps[0];
    EXPECT_EQ(gap.fromOffset, gap.toOffset);
    EXPECT_EQ(gap.droppedBytes, gap.fromOffset - v.start - v.before.size());
    EXPECT_TRUE(v.after == truth.before.substr(gap.fromOffset)) << "output after the gap differs";
  }
  auto fifth_view = fifth.view();
  EXPECT_TRUE(fifth_view.gaps.empty());
  EXPECT_TRUE(fifth_view.before == truth.before.substr(fifth_view.start));

  std::printf("echo worst %.1f ms calm, %.1f ms with slow watchers (%zu keys); the fifth's longest pause %.1f ms "
              "calm, %.1f ms with them; %d of 4 slow watchers told of a gap\n",
              worst(calm_echo), worst(stuck_echo), stuck_echo.size(), worst(calm_pauses), worst(stuck_pauses), told);
  // A watcher that holds the session shows as one long wait in its turn,
  // four in all. A busy machine may stall every process on it now and
  // then, the shell too: up to two such waits are forgiven, fewer than the
  // four a holding daemon makes. The bounds tell a hold (up to 2 s each)
  // from a busy machine; the figures are the benchmark's.
  const double echo_bound = std::max(worst(calm_echo) * 2 + 500.0, 1000.0);
  const double pause_bound = std::max(worst(calm_pauses) * 2 + 500.0, 1000.0);
  EXPECT_LE(count_over(stuck_echo, echo_bound), 2u) << "keys whose echo took over " << echo_bound << " ms";
  EXPECT_LE(count_over(stuck_pauses, pause_bound), 2u) << "pauses of the fifth over " << pause_bound << " ms";
}

}  // namespace
}  // namespace quarn::test
