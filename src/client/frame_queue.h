#pragma once
// The writer thread's queue: unbounded, so a sender never waits. Closing the
// sending side lets the writer drain what was queued and then end; closing
// the receiving side makes every later push fail.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace quarn::client {

template <class T>
class FrameQueue {
 public:
  // False when the receiver has gone; the item is dropped.
  bool push(T item) {
    {
      std::lock_guard lock(mutex_);
      if (receiver_gone_) return false;
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
    return true;
  }

  // Blocks for the next item; nothing once the senders have gone and the
  // queue is empty.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !items_.empty() || senders_gone_; });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  void close_senders() {
    {
      std::lock_guard lock(mutex_);
      senders_gone_ = true;
    }
    ready_.notify_all();
  }

  // Drops what is still queued.
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    items_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool senders_gone_ = false;
  bool receiver_gone_ = false;
};

}  // namespace quarn::client
