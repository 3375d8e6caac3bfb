/*
 * Gives each source a token bucket and a count of open handshakes, beside one count over all
 * sources. An admission takes a token and raises both counts; settling lowers both, so pending_
 * stays the sum of the per-source counts.
 */
#include "remote/handshake_admission.h"

#include <algorithm>

namespace quarn::remote {

void HandshakeAdmission::refill(Source& source, Clock::time_point now) const {
  double seconds = std::chrono::duration<double>(now - source.refilled).count();
  // With the default settings, 1 left and half a second gone gives 1 + 0.5 * 8 = 5.
  source.allowance = std::min(settings_.burst, source.allowance + std::max(seconds, 0.0) * settings_.per_second);
  source.refilled = now;
}

bool HandshakeAdmission::admit(const std::string& source, Clock::time_point now) {
  if (pending_ >= settings_.pending_total) return false;
  auto found = sources_.find(source);
  if (found == sources_.end()) {
    if (sources_.size() >= settings_.sources) return false;
    found = sources_.emplace(source, Source{settings_.burst, now, 0}).first;
  }
  Source& s = found->second;
  refill(s, now);
  if (s.allowance < 1 || s.pending >= settings_.pending_per_source) return false;
  s.allowance -= 1;
  ++s.pending;
  ++pending_;
  return true;
}

void HandshakeAdmission::settled(const std::string& source) {
  auto found = sources_.find(source);
  if (found == sources_.end() || found->second.pending == 0) return;
  --found->second.pending;
  --pending_;
}

void HandshakeAdmission::sweep(Clock::time_point now) {
  for (auto it = sources_.begin(); it != sources_.end();) {
    refill(it->second, now);
    // Erasing loses nothing here: admit would recreate the entry with the same full burst.
    if (it->second.pending == 0 && it->second.allowance >= settings_.burst)
      it = sources_.erase(it);
    else
      ++it;
  }
}

}  // namespace quarn::remote
