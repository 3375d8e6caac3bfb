#include "shell/serial_worker.h"

#include "platform/crash_log.h"
#include "protocol/bounded_queue.h"

namespace quarn::shell {

struct SerialWorker::State {
  protocol::BoundedQueue<std::function<void()>> jobs{kBound};
  bool running = false;

  // Ends once the queue is closed and nothing is left in it.
  void serve() {
    while (auto job = jobs.pop()) {
      try {
        (*job)();
      } catch (const std::exception& e) {
        platform::record_crash(std::string("shell worker job threw: ") + e.what());
      } catch (...) {
        platform::record_crash("shell worker job threw");
      }
      // The job's captures (answers among them) go before the next one runs.
    }
  }
};

SerialWorker::SerialWorker(std::string name, std::string owner)
    : state_(std::make_shared<State>()), thread_(std::move(owner)) {
  state_->running = thread_.start(std::move(name), [state = state_] { state->serve(); }).ok();
}

SerialWorker::~SerialWorker() {
  state_->jobs.abandon();
  thread_.join_all(kStopGrace);
}

bool SerialWorker::post(std::function<void()> job) {
  return state_->running && state_->jobs.try_push(std::move(job));
}

bool SerialWorker::finish(std::chrono::milliseconds grace) {
  state_->jobs.close();
  return thread_.join_all(grace) == 0;
}

}  // namespace quarn::shell
