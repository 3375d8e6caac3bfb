#pragma once
// Time as node supervision sees it: the sleeps between checks and attempts,
// and the sub-second part of the clock that is the back-off's only source of
// jitter. Tests hand in a clock of their own so no test waits in real time.

#include <chrono>
#include <cstdint>
#include <memory>

namespace quarn::client {

class SupervisionClock {
 public:
  virtual ~SupervisionClock() = default;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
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
