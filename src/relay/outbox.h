#pragma once
// Bytes waiting for one endpoint. Bounded in bytes: a receiver that cannot
// keep up loses packets instead of growing the relay's memory, as a network
// would lose them. Each sender has a share of the bound, so one that floods
// a receiver loses its own packets while the others' still find room, and
// the senders take turns, so the others' packets wait behind at most one
// batch of the flood. Any thread may push; the receiver's own strand takes.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace quarn::relay {

class Outbox {
 public:
  static constexpr std::size_t kLimit = 4 * 1024 * 1024;
  static constexpr std::size_t kShare = kLimit / 2;
  // Who queued the bytes: a connection's id, or 0 for the relay itself.
  using Sender = std::uint64_t;
  struct Item {
    std::vector<std::uint8_t> bytes;
    Sender from = 0;
  };
  enum class Pushed { lost, queued, queued_wake };

  // Messages end to end; all of them are lost when they do not fit.
  // `queued_wake` asks the caller to start the receiver's writer, which
  // then runs until `next` has nothing more.
  Pushed push(std::vector<std::uint8_t> message_bytes, Sender from) {
    std::lock_guard lock(mutex_);
    const std::size_t size = message_bytes.size();
    if (closed_ || bytes_ + size > kLimit) return Pushed::lost;
    std::size_t& share = by_sender_[from];
    if (share + size > kShare) {
      if (share == 0) by_sender_.erase(from);
      return Pushed::lost;
    }
    share += size;
    bytes_ += size;
    waiting_[from].push_back({std::move(message_bytes), from});
    if (writer_running_) return Pushed::queued;
    writer_running_ = true;
    return Pushed::queued_wake;
  }
  // The oldest item of the sender whose turn it is. Nothing means the
  // writer stops here, and the next push wakes it again. Its bytes count
  // against the bounds until `written`.
  std::optional<Item> next() {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      writer_running_ = false;
      return std::nullopt;
    }
    auto turn = waiting_.upper_bound(last_turn_);
    if (turn == waiting_.end()) turn = waiting_.begin();
    last_turn_ = turn->first;
    Item item = std::move(turn->second.front());
    turn->second.pop_front();
    if (turn->second.empty()) waiting_.erase(turn);
    return item;
  }
  // The writer is done with the item's bytes; its buffer is kept for reuse.
  void written(Item item) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    bytes_ -= item.bytes.size();
    auto share = by_sender_.find(item.from);
    if (share != by_sender_.end() && (share->second -= item.bytes.size()) == 0) by_sender_.erase(share);
    if (spare_.size() < kSpares) {
      item.bytes.clear();
      spare_.push_back(std::move(item.bytes));
    }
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
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    waiting_.clear();
    spare_.clear();
    by_sender_.clear();
    bytes_ = 0;
  }

 private:
  static constexpr std::size_t kSpares = 4;
  std::mutex mutex_;
  std::map<Sender, std::deque<Item>> waiting_;
  Sender last_turn_ = 0;
  std::map<Sender, std::size_t> by_sender_;
  std::vector<std::vector<std::uint8_t>> spare_;
  std::size_t bytes_ = 0;
  bool writer_running_ = false, closed_ = false;
};

}  // namespace quarn::relay
