#pragma once
// Bytes waiting for one endpoint. Bounded in bytes: a receiver that cannot
// keep up loses packets instead of growing the relay's memory, as a network
// would lose them. Any thread may push; the receiver's own strand takes.

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace quarn::relay {

class Outbox {
 public:
  static constexpr std::size_t kLimit = 4 * 1024 * 1024;
  enum class Pushed { lost, queued, queued_wake };
  // Messages end to end; all of them are lost when they do not fit.
  // `queued_wake` asks the caller to start the receiver's writer, which
  // then runs until it has taken everything.
  Pushed push(std::vector<std::uint8_t> message_bytes) {
    std::lock_guard lock(mutex_);
    if (closed_ || bytes_ + message_bytes.size() > kLimit) return Pushed::lost;
    bytes_ += message_bytes.size();
    items_.push_back(std::move(message_bytes));
    if (writer_running_) return Pushed::queued;
    writer_running_ = true;
    return Pushed::queued_wake;
  }
  // Everything queued, in order. Empty means the writer stops here, and
  // the next push wakes it again.
  std::deque<std::vector<std::uint8_t>> take() {
    std::lock_guard lock(mutex_);
    std::deque<std::vector<std::uint8_t>> out;
    out.swap(items_);
    bytes_ = 0;
    if (out.empty()) writer_running_ = false;
    return out;
  }
  // A buffer to fill with the next batch: one the writer is done with, when
  // there is one, as a fresh one costs the system its pages every time.
  std::vector<std::uint8_t> take_spare() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    auto buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
  }
  void give_back(std::vector<std::uint8_t> buffer) {
    std::lock_guard lock(mutex_);
    if (spare_.size() >= kSpares || closed_) return;
    buffer.clear();
    spare_.push_back(std::move(buffer));
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    items_.clear();
    spare_.clear();
    bytes_ = 0;
  }

 private:
  static constexpr std::size_t kSpares = 4;
  std::mutex mutex_;
  std::deque<std::vector<std::uint8_t>> items_;
  std::vector<std::vector<std::uint8_t>> spare_;
  std::size_t bytes_ = 0;
  bool writer_running_ = false, closed_ = false;
};

}  // namespace quarn::relay
