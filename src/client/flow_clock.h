#pragma once
// The one thread of a daemon connection that runs its output flow's later
// work: the catch-up a page's report asks for (so the reporting thread, the
// window's main thread among them, never waits for a route's lock), a
// catch-up's time-out, and the next look at a page that had no room.
//
// Work sits in slots, a few per route: scheduling into a slot replaces what
// it held, so the work waiting is bounded by the routes, not by how often
// they pause.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/result.h"

namespace quarn::client {

class FlowClock {
 public:
  using Clock = std::chrono::steady_clock;
  using Task = std::function<void()>;
  // More slots than that waiting at once refuse new work.
  static constexpr std::size_t kMaxSlots = 4096;

  // Starts the thread; `owner` names who it serves in failure reports.
  static Result<std::shared_ptr<FlowClock>> start(std::string owner);
  FlowClock(const FlowClock&) = delete;
  FlowClock& operator=(const FlowClock&) = delete;
  ~FlowClock();

  // Runs `task` on the clock's thread at `when` (at once when it has
  // passed), in place of whatever slot `slot` of `owner` held. False once
  // stopped, or when the slots are all taken.
  bool at(const void* owner, int slot, Clock::time_point when, Task task);
  bool post(const void* owner, int slot, Task task) { return at(owner, slot, Clock::now(), std::move(task)); }
  // Ends the thread after the task it runs, if any; what waits is dropped.
  void stop();

 private:
  struct Entry {
    Clock::time_point when;
    Task task;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::pair<const void*, int>, Entry> slots;
    bool stopped = false;
  };
  explicit FlowClock(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static void run(State& state);

  std::shared_ptr<State> state_;
};

}  // namespace quarn::client
