#pragma once
// A value that can only be reached with its lock held: either for the length
// of one call (with), or through a handle that holds the lock until it goes
// or is let go early (lock). Nothing hands out the value or the mutex alone.

#include <mutex>
#include <utility>

namespace quarn {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  template <class... Args>
  explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(value_);
  }
  template <class F>
  decltype(auto) with(F&& fn) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(std::as_const(value_));
  }

  class Locked {
   public:
    T& operator*() { return *value_; }
    T* operator->() { return value_; }
    // Lets the lock go before the handle ends; the value is out of reach after.
    void unlock() {
      lock_.unlock();
      value_ = nullptr;
    }

   private:
    friend class Guarded;
    Locked(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Locked lock() { return Locked(mutex_, value_); }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace quarn
