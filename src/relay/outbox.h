#pragma once
// Bytes waiting for one endpoint. Bounded in bytes: a receiver that cannot
// keep up loses packets instead of growing the relay's memory, as a network
// would lose them. Each sender has a share of the bound, so one that floods
// a receiver loses its own packets while the others' still find room, and
// the senders take turns, so the others' packets wait behind at most one
// batch of the flood. All queues share the relay's budget too (see
// queue_budget.h). Any thread may push; the receiver's own strand takes.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "relay/queue_budget.h"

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

  explicit Outbox(QueueBudget& budget) : budget_(budget) { budget_.enter(*this); }
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;
  ~Outbox() {
    budget_.leave(*this);
    close();
  }

  // Messages end to end; all of them are lost when they do not fit.
  // `queued_wake` asks the caller to start the receiver's writer, which
  // then runs until `next` has nothing more.
  Pushed push(std::vector<std::uint8_t> message_bytes, Sender from) {
    const std::size_t size = message_bytes.size();
    for (bool room_made = false;; room_made = true) {
      {
        std::lock_guard lock(mutex_);
        if (closed_ || bytes_ + size > kLimit || share_of(from) + size > kShare) return Pushed::lost;
        if (budget_.take(size)) {
          by_sender_[from] += size;
          bytes_ += size;
          waiting_[from].push_back({std::move(message_bytes), from});
          if (writer_running_) return Pushed::queued;
          writer_running_ = true;
          return Pushed::queued_wake;
        }
        if (room_made) return Pushed::lost;
      }
      if (!budget_.make_room(size, *this)) return Pushed::lost;
    }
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
    release(item);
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
    budget_.give(bytes_);
    waiting_.clear();
    spare_.clear();
    by_sender_.clear();
    bytes_ = 0;
  }

  // What the queue holds, for the budget to find the longest.
  std::size_t held() const { return bytes_; }
  // Drops the oldest waiting packets of the senders holding the most, until
  // `wanted` bytes are free or nothing waits; the answer is what was freed.
  std::size_t drop_oldest(std::size_t wanted) {
    std::lock_guard lock(mutex_);
    std::size_t freed = 0;
    while (freed < wanted && !waiting_.empty()) {
      auto most = std::max_element(waiting_.begin(), waiting_.end(), [&](const auto& a, const auto& b) {
        return share_of(a.first) < share_of(b.first);
      });
      Item item = std::move(most->second.front());
      most->second.pop_front();
      if (most->second.empty()) waiting_.erase(most);
      freed += item.bytes.size();
      release(item);
    }
    return freed;
  }

 private:
  std::size_t share_of(Sender from) const {
    auto share = by_sender_.find(from);
    return share == by_sender_.end() ? 0 : share->second;
  }
  // The item's bytes no longer count (under mutex_).
  void release(const Item& item) {
    bytes_ -= item.bytes.size();
    budget_.give(item.bytes.size());
    auto share = by_sender_.find(item.from);
    if (share != by_sender_.end() && (share->second -= item.bytes.size()) == 0) by_sender_.erase(share);
  }

  static constexpr std::size_t kSpares = 4;
  QueueBudget& budget_;
  std::mutex mutex_;
  std::map<Sender, std::deque<Item>> waiting_;
  Sender last_turn_ = 0;
  std::map<Sender, std::size_t> by_sender_;
  std::vector<std::vector<std::uint8_t>> spare_;
  // Read by the budget without the lock.
  std::atomic<std::size_t> bytes_ = 0;
  bool writer_running_ = false, closed_ = false;
};

}  // namespace quarn::relay
