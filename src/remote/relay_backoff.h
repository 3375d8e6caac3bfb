#pragma once
// How long an endpoint waits before it tries its relay again. A relay that
// cannot be reached is tried often (the wait doubles up to a second), so a
// link is back soon after the relay is; a relay that answers but refuses
// the login, or drops the link soon after it, is tried ever more rarely (up
// to half a minute), so a relay that turns endpoints away is not hammered
// with logins. A link that lived long starts the count afresh.

#include <chrono>

namespace quarn::remote {

class RelayBackoff {
 public:
  using Duration = std::chrono::milliseconds;
  static constexpr Duration kFirstRetry{200};
  static constexpr Duration kMaxUnreachable{1000};
  static constexpr Duration kFirstRefused{1000};
  static constexpr Duration kMaxRefused{30'000};
  // A link that lasted this long was no refusal.
  static constexpr std::chrono::seconds kSteadyLink{10};

  // The wait before the next attempt, before jitter.
  Duration next() const { return std::max(unreachable_, refused_); }
  // An attempt that reached no relay (no connection, no TLS answer).
  void unreachable() { unreachable_ = unreachable_ == Duration::zero() ? kFirstRetry : std::min(unreachable_ * 2, kMaxUnreachable); }
  // The relay answered, and refused the login.
  void refused() {
    unreachable_ = Duration::zero();
    refused_ = refused_ == Duration::zero() ? kFirstRefused : std::min(refused_ * 2, kMaxRefused);
  }
  void logged_in() { unreachable_ = Duration::zero(); }
  // The link ended after `lived`: a short life counts as a refusal.
  void link_ended(std::chrono::steady_clock::duration lived) {
    if (lived >= kSteadyLink) {
      refused_ = Duration::zero();
      unreachable_ = kFirstRetry;
    } else {
      refused();
    }
  }

 private:
  Duration unreachable_{0};
  Duration refused_{0};
};

}  // namespace quarn::remote
