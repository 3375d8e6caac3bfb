#include "platform/thread_set.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace quarn::platform {

// Shared with the threads, so one let go still finds it when it ends.
struct ThreadSet::State {
  std::string owner;
  mutable std::mutex mutex;
  std::condition_variable ended;
  std::uint64_t next_key = 0;
  std::map<std::uint64_t, std::thread> threads;  // started, not yet joined
  std::vector<std::uint64_t> finished;            // ended, not yet joined
  std::size_t running = 0;
  bool closed = false;

  // Under the lock: the handles of the ended threads, to join outside it. A
  // thread that ended before its handle was stored waits for the next look.
  std::vector<std::thread> take_finished() {
    std::vector<std::thread> out;
    std::vector<std::uint64_t> later;
    for (std::uint64_t key : finished) {
      auto it = threads.find(key);
      if (it == threads.end()) continue;
      if (!it->second.joinable()) {
        later.push_back(key);
        continue;
      }
      out.push_back(std::move(it->second));
      threads.erase(it);
    }
    finished = std::move(later);
    return out;
  }
};

namespace {

void join_each(std::vector<std::thread>& threads) {
  for (auto& t : threads) t.join();
}

}  // namespace

ThreadSet::ThreadSet(std::string owner) : state_(std::make_shared<State>()) { state_->owner = std::move(owner); }

ThreadSet::~ThreadSet() { join_all(std::chrono::milliseconds(0)); }

Status ThreadSet::start(std::string name, std::function<void()> body) {
  std::uint64_t key = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return fail("thread " + name + " not started: " + state_->owner + " is ending");
    key = state_->next_key++;
    state_->threads.emplace(key, std::thread());
    ++state_->running;
  }
  // The end is noted however the body ends, a throw included; the ending
  // thread joins the ones that ended before it, which are done or about to
  // be, and leaves its own handle to the next.
  struct NoteEnd {
    std::shared_ptr<State> state;
    std::uint64_t key;
    ~NoteEnd() {
      std::vector<std::thread> earlier;
      {
        std::lock_guard lock(state->mutex);
        earlier = state->take_finished();
        state->finished.push_back(key);
        --state->running;
        state->ended.notify_all();
      }
      join_each(earlier);
    }
  };
  auto started = start_thread(std::move(name), state_->owner, [state = state_, key, body = std::move(body)]() mutable {
    NoteEnd note{state, key};
    // What the body holds goes before its end is noted, so a join that
    // follows does not wait for it to be let go.
    auto run = std::move(body);
    run();
  });
  std::lock_guard lock(state_->mutex);
  auto slot = state_->threads.find(key);
  if (!started) {
    if (slot != state_->threads.end()) state_->threads.erase(slot);
    --state_->running;
    return fail(std::move(started).error());
  }
  // join_all ran meanwhile and let the slot go: so is the thread.
  if (slot == state_->threads.end()) {
    started->detach();
    return {};
  }
  slot->second = std::move(*started);
  return {};
}

std::size_t ThreadSet::join_all(std::chrono::milliseconds grace) {
  std::vector<std::thread> done;
  std::vector<std::thread> stuck;
  {
    std::unique_lock lock(state_->mutex);
    state_->closed = true;
    state_->ended.wait_for(lock, grace, [&] { return state_->running == 0; });
    done = state_->take_finished();
    for (auto& [key, thread] : state_->threads)
      if (thread.joinable()) stuck.push_back(std::move(thread));
    state_->threads.clear();
  }
  join_each(done);
  for (auto& t : stuck) t.detach();
  return stuck.size();
}

std::size_t ThreadSet::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

}  // namespace quarn::platform
