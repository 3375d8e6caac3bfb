#pragma once
// The one runtime of the commands that run off the main thread: a worker
// per processor, made on first use and kept until the process ends, and
// beside it a pool for blocking work that grows when every thread of it is
// busy. The dispatcher puts every command that may wait on the blocking
// pool, so a wait holds only its own thread. Tasks are never awaited or
// cancelled by the dispatcher. Work that must keep the order in which it was
// asked for goes into a line named by a key.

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

  // Queues `job` in the line `key`, on the blocking pool: jobs of one line
  // start in the order of these calls, each when the one before has let its
  // turn go; lines run beside each other. False, and `job` dropped, when the
  // line already holds kLineBound waiting jobs.
  bool in_line(std::string_view key, std::function<void(LineTurn&)> job);

  unsigned worker_count() const;

  struct Pool;

 private:
  Pool* workers_;
  Pool* blocking_;
  std::shared_ptr<RuntimeLines> lines_;
};

}  // namespace quarn::app
