#include "client/flow_clock.h"

#include <algorithm>

#include "platform/thread.h"

namespace quarn::client {

Result<std::shared_ptr<FlowClock>> FlowClock::start(std::string owner) {
  auto state = std::make_shared<State>();
  // The thread holds the state, not the clock: the clock's end stops it.
  auto thread = platform::start_thread("quarn-flow", std::move(owner), [state] { run(*state); });
  if (!thread) return fail(thread.error());
  thread->detach();
  return std::shared_ptr<FlowClock>(new FlowClock(std::move(state)));
}

FlowClock::~FlowClock() { stop(); }

bool FlowClock::at(const void* owner, int slot, Clock::time_point when, Task task) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return false;
    auto key = std::make_pair(owner, slot);
    auto it = state_->slots.find(key);
    if (it == state_->slots.end()) {
      if (state_->slots.size() >= kMaxSlots) return false;
      state_->slots.emplace(key, Entry{when, std::move(task)});
    } else {
      it->second = Entry{when, std::move(task)};
    }
  }
  state_->changed.notify_one();
  return true;
}

void FlowClock::stop() {
  std::map<std::pair<const void*, int>, Entry> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    dropped.swap(state_->slots);
  }
  state_->changed.notify_one();
}

void FlowClock::run(State& state) {
  std::unique_lock lock(state.mutex);
  while (!state.stopped) {
    if (state.slots.empty()) {
      state.changed.wait(lock);
      continue;
    }
    auto next = std::min_element(state.slots.begin(), state.slots.end(),
                                 [](const auto& a, const auto& b) { return a.second.when < b.second.when; });
    // A copy: the wait reads the time again as it wakes, and by then the
    // entry may have been replaced or dropped by another thread.
    const Clock::time_point when = next->second.when;
    if (when > Clock::now()) {
      state.changed.wait_until(lock, when);
      continue;
    }
    Task task = std::move(next->second.task);
    state.slots.erase(next);
    lock.unlock();
    task();
    // Let go here, so whatever the task held never ends under the lock.
    task = nullptr;
    lock.lock();
  }
}

}  // namespace quarn::client
