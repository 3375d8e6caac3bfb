#pragma once
// The one runtime of the commands that run off the main thread: a worker
// per processor, and beside it a pool for blocking work that grows when
// every thread of it is busy, up to its most threads. The dispatcher puts
// every command that may wait on the blocking pool, so a wait holds only its
// own thread. Each pool's queue is bounded: once the pool has all its
// threads busy and kQueueBound jobs waiting, a further job is refused and
// its caller answers kBusy. The runtime owns its threads: `shutdown` joins
// every one that ends within a grace period. Work that must keep the order
// in which it was asked for goes into a line named by a key.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quarn::app {

class TaskRuntime;
struct RuntimeLines;

// The answer of a call whose line is full.
inline constexpr const char* kLineFull = "too many commands are waiting in line";
// The answer of a call that no thread of the runtime can take now.
inline constexpr const char* kBusy = "the application is busy: too many commands are waiting for a thread";

// A job's turn in its line. The next job of the line starts once this one
// lets its turn go: by `release`, or at the latest when the job returns.
class LineTurn {
 public:
  LineTurn(std::shared_ptr<RuntimeLines> lines, std::string key) : lines_(std::move(lines)), key_(std::move(key)) {}
  ~LineTurn() { release(); }
  LineTurn(const LineTurn&) = delete;
  LineTurn& operator=(const LineTurn&) = delete;
  void release();

 private:
  std::shared_ptr<RuntimeLines> lines_;
  std::string key_;
};

class TaskRuntime {
 public:
  // The most jobs one line holds waiting; a further one is refused.
  static constexpr std::size_t kLineBound = 1024;
  // The most jobs a pool's queue holds; a further one is refused.
  static constexpr std::size_t kQueueBound = 1024;

  // The process-wide runtime, created by the first call and never destroyed:
  // the application calls its `shutdown` before the process ends.
  static TaskRuntime& shared();

  TaskRuntime(unsigned workers, unsigned max_blocking, std::size_t queue_bound = kQueueBound);
  // Shuts down with a grace of one second.
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Queues a task for the workers; false, and `task` dropped, when their
  // queue is full or the runtime is shut down.
  bool spawn(std::function<void()> task);

  // Runs `job` on a blocking thread; `done` then gets nothing, or the text
  // of why the job did not complete normally (it threw). When the job cannot
  // be taken (the queue is full, no thread could be started, the runtime is
  // shut down) `done` gets that text at once, on the calling thread, and the
  // job is dropped: kBusy for a full queue.
  void spawn_blocking(std::function<void()> job, std::function<void(Status)> done);

  // Queues `job` in the line `key`, on the blocking pool: jobs of one line
  // start in the order of these calls, each when the one before has let its
  // turn go; lines run beside each other. False, and `job` dropped, when the
  // line already holds kLineBound waiting jobs. A job the pool refuses when
  // its turn comes is dropped and `refused` gets the reason instead; the
  // line goes on.
  bool in_line(std::string_view key, std::function<void(LineTurn&)> job,
               std::function<void(std::string)> refused = {});

  // Takes no more work, drops the jobs that wait, and joins every thread
  // that ends within `grace`; the ones still running a job then are let go.
  // Answers how many were. Later calls answer 0.
  std::size_t shutdown(std::chrono::milliseconds grace);

  unsigned worker_count() const;

  struct Pool;

 private:
  std::shared_ptr<Pool> workers_;
  std::shared_ptr<Pool> blocking_;
  std::shared_ptr<RuntimeLines> lines_;
};

}  // namespace quarn::app
