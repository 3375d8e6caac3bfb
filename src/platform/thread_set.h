#pragma once
// Threads with one owner. A thread that has ended is joined by the next
// thread of the set to end, so none piles up and no caller of `start` (the
// window's main thread among them) ever waits for one; at the owner's end
// every thread that ends within a grace period is joined. One still waiting
// after it (a job stuck in a hung file system, a dial of a silent node) is
// let go, so the process can still end; the answer says how many were.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace quarn::platform {

class ThreadSet {
 public:
  // `owner` is who the failure reports and crash log name.
  explicit ThreadSet(std::string owner);
  // join_all with no grace: what still runs is let go.
  ~ThreadSet();
  ThreadSet(const ThreadSet&) = delete;
  ThreadSet& operator=(const ThreadSet&) = delete;

  // Starts `body` on a thread named `name`; fails with start_thread's text,
  // or once join_all has begun.
  Status start(std::string name, std::function<void()> body);

  // Takes no more threads, waits until every thread has ended or `grace`
  // has passed, joins the ended ones and lets the others go. Answers how
  // many were let go.
  std::size_t join_all(std::chrono::milliseconds grace);

  // Threads started and not yet ended.
  std::size_t running() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quarn::platform
