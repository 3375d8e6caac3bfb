#pragma once
// Time as node supervision sees it: the sleeps between checks and attempts,
// and the sub-second part of the clock that is the back-off's only source of
// jitter. Tests hand in a clock of their own so no test waits in real time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace quarn::client {

// Cuts a sleep short: cut from any thread, it ends the sleep that waits on
// it at once, or the next one when none waits.
class SleepCut {
 public:
  void cut();
  // Waits at most `duration`; true when it was cut (and is ready again).
  bool wait_for(std::chrono::milliseconds duration);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool cut_ = false;
};

class SupervisionClock {
 public:
  virtual ~SupervisionClock() = default;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
  // The same sleep, ended early when `cut` is cut. A clock of its own (a
  // test's) sleeps as it decides.
  virtual void sleep_or_cut(std::chrono::milliseconds duration, SleepCut& cut) {
    (void)cut;
    sleep_for(duration);
  }
  // The current time's part below one second, in nanoseconds; 0 before 1970.
  virtual std::uint32_t subsecond_nanos() = 0;
};

// The system clock, in the 100-nanosecond steps of the original time source.
std::shared_ptr<SupervisionClock> system_supervision_clock();

inline constexpr std::chrono::milliseconds kCheckInterval{5'000};

// The wait before reconnect attempt `done + 1`, `done` attempts having been
// made in this loop; `subsecond` is the clock reading that jitters it.
std::uint16_t backoff_delay_ms(std::uint32_t done, std::uint32_t subsecond);

}  // namespace quarn::client
