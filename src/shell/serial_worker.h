#pragma once
// One named thread that runs jobs one after another in the order they were
// posted, for work of the shell that may wait (the file system, a launch)
// and must not run on the main thread. Its queue holds at most kBound jobs:
// a job posted to a full queue is refused. The worker owns its thread:
// `finish` lets the queued jobs run and joins it; destroying the worker
// drops the jobs still queued and joins the thread once its running job
// ends, or lets it go after kStopGrace, so a job stuck in a hung file
// system cannot hold up the exit.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/thread_set.h"

namespace quarn::shell {

class SerialWorker {
 public:
  static constexpr std::size_t kBound = 1024;
  static constexpr std::chrono::milliseconds kStopGrace{1000};

  SerialWorker(std::string name, std::string owner);
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // False when the queue is full, the worker is finishing, or the thread
  // could not be started.
  bool post(std::function<void()> job);

  // Takes no more jobs, runs the queued ones and joins the thread; false
  // when they had not all run within `grace` (the thread is then let go).
  bool finish(std::chrono::milliseconds grace);

 private:
  struct State;
  std::shared_ptr<State> state_;
  platform::ThreadSet thread_;
};

}  // namespace quarn::shell
