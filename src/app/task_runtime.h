#pragma once
// The one runtime of the asynchronous commands: a worker per processor, made
// on first use and kept until the process ends, and beside it a pool for
// blocking work that grows when every thread of it is busy. Tasks are never
// awaited or cancelled by the dispatcher.

#include <functional>
#include <string>

#include "base/result.h"

namespace quarn::app {

class TaskRuntime {
 public:
  // The process-wide runtime, created by the first call.
  static TaskRuntime& shared();

  TaskRuntime(unsigned workers, unsigned max_blocking);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Queues a task for the workers.
  void spawn(std::function<void()> task);

  // Runs `job` on a blocking thread; `done` then gets nothing, or the text
  // of why the job did not complete normally (it threw, or no thread could
  // be had for it).
  void spawn_blocking(std::function<void()> job, std::function<void(Status)> done);

  unsigned worker_count() const;

 private:
  struct Pool;
  Pool* workers_;
  Pool* blocking_;
};

}  // namespace quarn::app
