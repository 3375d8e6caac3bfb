#pragma once
// What every receiver's queue holds together. Each queue has its own bound,
// but a relay with many slow receivers would still hold all of them at
// once; this bounds their sum. At the bound the longest queue gives way, as
// a router's shared buffer drops from its longest queue: it loses its
// oldest packets, which a receiver that slow no longer needs as they are,
// to make room for a packet of a shorter one; a packet for the longest
// queue itself is lost. So slow receivers share the budget, and receivers
// that keep up, whose queues are short, keep being served. Thread-safe.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>

namespace quarn::relay {

class Outbox;

class QueueBudget {
 public:
  explicit QueueBudget(std::size_t limit) : limit_(limit) {}
  QueueBudget(const QueueBudget&) = delete;
  QueueBudget& operator=(const QueueBudget&) = delete;

  // Takes `size` bytes; false when they do not fit.
  bool take(std::size_t size) {
    std::size_t used = used_.load(std::memory_order_relaxed);
    do {
      if (size > limit_ || used > limit_ - size) return false;
    } while (!used_.compare_exchange_weak(used, used + size, std::memory_order_relaxed));
    return true;
  }
  void give(std::size_t size) { used_.fetch_sub(size, std::memory_order_relaxed); }
  std::size_t used() const { return used_.load(std::memory_order_relaxed); }

  // Makes room for `size` bytes more in `asking`: the longest queue drops
  // its oldest packets, unless `asking` would then be the longest. False
  // when nothing was dropped. Called without `asking`'s lock.
  bool make_room(std::size_t size, const Outbox& asking);

  // Queues enter at their start and leave before their end.
  void enter(Outbox& outbox) {
    std::lock_guard lock(mutex_);
    queues_.insert(&outbox);
  }
  void leave(Outbox& outbox) {
    std::lock_guard lock(mutex_);
    queues_.erase(&outbox);
  }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
  // Held while a queue drops, so none leaves meanwhile; a queue's own lock
  // is taken inside this one, never the other way round.
  std::mutex mutex_;
  std::set<Outbox*> queues_;
};

}  // namespace quarn::relay
