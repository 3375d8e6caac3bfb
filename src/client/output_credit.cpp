/*
 * Keeps two running byte totals under one mutex, with sent_ never below parsed_ so that their
 * difference cannot wrap; passing the high mark sets behind_, and only a drop to the low mark
 * clears it and wakes the waiters.
 */
#include "client/output_credit.h"

#include <algorithm>

namespace quarn::client {

OutputCredit::OutputCredit(std::uint64_t high, std::uint64_t low) : high_(high), low_(std::min(low, high)) {}

bool OutputCredit::add_sent(std::uint64_t n) {
  std::lock_guard lock(mutex_);
  sent_ += n;
  if (sent_ - parsed_ <= high_) return false;
  behind_ = true;
  return true;
}

void OutputCredit::take_back(std::uint64_t n) {
  {
    std::lock_guard lock(mutex_);
    // With 100 sent and 80 parsed, taking back 50 removes only 20, so sent_ stops at parsed_.
    sent_ -= std::min(n, sent_ - parsed_);
    if (sent_ - parsed_ > low_) return;
    behind_ = false;
  }
  room_.notify_all();
}

void OutputCredit::set_parsed(std::uint64_t total) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    parsed_ = std::max(parsed_, std::min(total, sent_));
    if (sent_ - parsed_ > low_) return;
    behind_ = false;
    // Copied to run after the lock is released: a hook that calls caught_up() would otherwise lock
    // the same mutex twice.
    hook = caught_up_;
  }
  room_.notify_all();
  if (hook) hook();
}

std::uint64_t OutputCredit::unparsed() const {
  std::lock_guard lock(mutex_);
  return sent_ - parsed_;
}

bool OutputCredit::caught_up() const {
  std::lock_guard lock(mutex_);
  return sent_ - parsed_ <= low_;
}

void OutputCredit::on_caught_up(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  caught_up_ = std::move(hook);
}

bool OutputCredit::wait_for_room() {
  std::unique_lock lock(mutex_);
  // Between the marks the count alone does not decide: a producer waits there only if the high
  // mark was passed first.
  room_.wait(lock, [&] { return closed_ || !behind_; });
  return !closed_;
}

void OutputCredit::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    caught_up_ = nullptr;
  }
  room_.notify_all();
}

}  // namespace quarn::client

namespace quarn::client {

bool OutputCredit::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace quarn::client
