/*
 * Provides the waits of node supervision: sleeps that another thread can end through a
 * mutex-guarded flag, and the back-off arithmetic that turns an attempt count and a sub-second
 * clock reading into a delay.
 */
#include "client/supervision_clock.h"

#include <algorithm>
#include <thread>

namespace quarn::client {

namespace {

class SystemSupervisionClock final : public SupervisionClock {
 public:
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  void sleep_or_cut(std::chrono::milliseconds duration, SleepCut& cut) override { (void)cut.wait_for(duration); }
  std::uint32_t subsecond_nanos() override {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    if (ns < 0) return 0;
    return static_cast<std::uint32_t>(ns % 1'000'000'000 / 100 * 100);
  }
};

constexpr std::uint64_t kFirstBase = 5'000;
constexpr std::uint64_t kMaxBase = 45'000;
constexpr std::uint32_t kMaxShift = 20;

}  // namespace

void SleepCut::cut() {
  {
    std::lock_guard lock(mutex_);
    cut_ = true;
  }
  changed_.notify_all();
}

bool SleepCut::wait_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // The predicate ignores spurious wake-ups and also sees a cut made before the wait began, which
  // then returns at once.
  const bool was_cut = changed_.wait_for(lock, duration, [this] { return cut_; });
  // Cleared under the same lock, so several cuts made before one wait end that wait only.
  cut_ = false;
  return was_cut;
}

std::shared_ptr<SupervisionClock> system_supervision_clock() {
  return std::make_shared<SystemSupervisionClock>();
}

std::uint16_t backoff_delay_ms(std::uint32_t done, std::uint32_t subsecond) {
  if (done == 0) return static_cast<std::uint16_t>(subsecond % 5'001);
  // Doubles per attempt up to the cap: 10000, 20000, 40000, then 45000. Limiting the shift keeps a
  // large `done` from shifting past the 64-bit width.
  const std::int64_t base = static_cast<std::int64_t>(std::min(kFirstBase << std::min(done, kMaxShift), kMaxBase));
  // A percentage from -20 to 20; the largest result, 45000 + 9000 = 54000, still fits 16 bits.
  const std::int64_t jitter = static_cast<std::int64_t>(subsecond % 41) - 20;
  // Every base is a multiple of 100, so the share is exact.
  return static_cast<std::uint16_t>(base + base * jitter / 100);
}

}  // namespace quarn::client
