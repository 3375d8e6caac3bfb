#include "shell/serial_worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/crash_log.h"
#include "platform/thread.h"

namespace quarn::shell {

struct SerialWorker::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stopped = false;
  bool running = false;

  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stopped || !jobs.empty(); });
      if (stopped) return;
      auto job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      try {
        job();
      } catch (const std::exception& e) {
        platform::record_crash(std::string("shell worker job threw: ") + e.what());
      } catch (...) {
        platform::record_crash("shell worker job threw");
      }
      // The job's captures (answers among them) go before the next one runs.
      job = nullptr;
      lock.lock();
    }
  }
};

SerialWorker::SerialWorker(std::string name, std::string owner) : state_(std::make_shared<State>()) {
  auto thread = platform::start_thread(std::move(name), std::move(owner), [state = state_] { state->serve(); });
  if (!thread) return;
  thread->detach();
  state_->running = true;
}

SerialWorker::~SerialWorker() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    dropped.swap(state_->jobs);
  }
  state_->wake.notify_all();
}

bool SerialWorker::post(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->running || state_->stopped || state_->jobs.size() >= kBound) return false;
    state_->jobs.push_back(std::move(job));
  }
  state_->wake.notify_one();
  return true;
}

}  // namespace quarn::shell
