#include "shell/serial_worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/crash_log.h"

namespace quarn::shell {

struct SerialWorker::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool closed = false;
  bool running = false;

  // Ends once closed with nothing left queued.
  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return closed || !jobs.empty(); });
      if (jobs.empty()) return;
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

  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    wake.notify_all();
  }
};

SerialWorker::SerialWorker(std::string name, std::string owner)
    : state_(std::make_shared<State>()), thread_(std::move(owner)) {
  state_->running = thread_.start(std::move(name), [state = state_] { state->serve(); }).ok();
}

SerialWorker::~SerialWorker() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    dropped.swap(state_->jobs);
  }
  state_->close();
  dropped.clear();
  thread_.join_all(kStopGrace);
}

bool SerialWorker::post(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->running || state_->closed || state_->jobs.size() >= kBound) return false;
    state_->jobs.push_back(std::move(job));
  }
  state_->wake.notify_one();
  return true;
}

bool SerialWorker::finish(std::chrono::milliseconds grace) {
  state_->close();
  return thread_.join_all(grace) == 0;
}

}  // namespace quarn::shell
