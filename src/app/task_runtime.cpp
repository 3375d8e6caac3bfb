#include "app/task_runtime.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/crash_log.h"
#include "platform/thread.h"

namespace quarn::app {

namespace {

constexpr auto kBlockingIdle = std::chrono::seconds(10);

std::string failure_of(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string("task panicked: ") + e.what();
  } catch (...) {
    return "task panicked";
  }
}

}  // namespace

// A queue served by threads: a fixed set that lives as long as the process
// (the workers), or threads added on demand that end after an idle spell
// (the blocking pool).
struct TaskRuntime::Pool {
  using Job = std::function<void()>;

  Pool(std::string name, unsigned fixed, unsigned max) : name(std::move(name)), max_threads(max) {
    for (unsigned i = 0; i < fixed; ++i) add_thread(false);
  }

  // False when no thread could serve the job.
  bool push(Job job) {
    std::unique_lock lock(mutex);
    queue.push_back(std::move(job));
    if (idle >= queue.size() || fixed_only) {
      wake.notify_one();
      return true;
    }
    if (threads >= max_threads) return true;  // queued until a thread frees up
    lock.unlock();
    if (add_thread(true)) return true;
    lock.lock();
    if (threads > 0) return true;
    queue.pop_back();
    return false;
  }

  bool add_thread(bool may_retire) {
    {
      std::lock_guard lock(mutex);
      ++threads;
    }
    auto started = platform::start_thread(name, "the shared task runtime", [this, may_retire] { serve(may_retire); });
    if (!started) {
      std::lock_guard lock(mutex);
      --threads;
      return false;
    }
    started->detach();
    return true;
  }

  void serve(bool may_retire) {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      bool woke = may_retire ? wake.wait_for(lock, kBlockingIdle, [&] { return !queue.empty(); })
                             : (wake.wait(lock, [&] { return !queue.empty(); }), true);
      --idle;
      if (!woke) {
        --threads;
        return;
      }
      Job job = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::string name;
  unsigned max_threads;
  bool fixed_only = false;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> queue;
  unsigned threads = 0;
  std::size_t idle = 0;
};

namespace {

// Runs `job` on one of the pool's threads; `done` then gets how it ended.
void run_blocking(TaskRuntime::Pool& pool, std::function<void()> job, std::function<void(Status)> done) {
  auto shared_done = std::make_shared<std::function<void(Status)>>(std::move(done));
  bool queued = pool.push([job = std::move(job), shared_done] {
    Status outcome;
    try {
      job();
    } catch (...) {
      std::string reason = failure_of(std::current_exception());
      platform::record_crash(reason);
      outcome = fail(std::move(reason));
    }
    (*shared_done)(std::move(outcome));
  });
  if (!queued) (*shared_done)(fail("no thread could be started for the blocking task"));
}

}  // namespace

// Held by the runtime and by every job of a line, so a job that ends after
// the runtime object is gone still hands its line on.
struct RuntimeLines : std::enable_shared_from_this<RuntimeLines> {
  explicit RuntimeLines(TaskRuntime::Pool* pool) : pool(pool) {}

  bool queue(std::string_view key, std::function<void(LineTurn&)> job) {
    {
      std::lock_guard lock(mutex);
      auto [line, fresh] = busy.try_emplace(std::string(key));
      if (!fresh) {
        if (line->second.size() >= TaskRuntime::kLineBound) return false;
        line->second.push_back(std::move(job));
        return true;
      }
    }
    start(std::string(key), std::move(job));
    return true;
  }

  void start(std::string key, std::function<void(LineTurn&)> job) {
    auto ran = std::make_shared<bool>(false);
    auto self = shared_from_this();
    run_blocking(
        *pool,
        [self, key, job = std::move(job), ran] {
          *ran = true;
          LineTurn turn(self, key);
          job(turn);
        },
        [self, key, ran](Status) {
          // A job that never ran still ends its turn, so the line goes on.
          if (!*ran) self->next(key);
        });
  }

  void next(const std::string& key) {
    std::function<void(LineTurn&)> job;
    {
      std::lock_guard lock(mutex);
      auto line = busy.find(key);
      if (line == busy.end()) return;
      if (line->second.empty()) {
        busy.erase(line);
        return;
      }
      job = std::move(line->second.front());
      line->second.pop_front();
    }
    start(key, std::move(job));
  }

  TaskRuntime::Pool* pool;  // lives as long as the process
  std::mutex mutex;
  // The jobs waiting in each line whose turn some job holds; a line without
  // such a job is not here.
  std::unordered_map<std::string, std::deque<std::function<void(LineTurn&)>>> busy;
};

void LineTurn::release() {
  if (!lines_) return;
  std::exchange(lines_, nullptr)->next(key_);
}

TaskRuntime& TaskRuntime::shared() {
  // Never destroyed: detached workers may still run while the process ends.
  static TaskRuntime* runtime = new TaskRuntime(std::max(1u, std::thread::hardware_concurrency()), 512);
  return *runtime;
}

TaskRuntime::TaskRuntime(unsigned workers, unsigned max_blocking)
    : workers_(new Pool("quarn-task-worker", workers, workers)),
      blocking_(new Pool("quarn-task-blocking", 0, max_blocking)),
      lines_(std::make_shared<RuntimeLines>(blocking_)) {
  workers_->fixed_only = true;
}

// The pools' detached threads may outlive this object, so their state stays.
TaskRuntime::~TaskRuntime() = default;

unsigned TaskRuntime::worker_count() const {
  std::lock_guard lock(workers_->mutex);
  return workers_->threads;
}

void TaskRuntime::spawn(std::function<void()> task) {
  workers_->push([task = std::move(task)] {
    // A task that throws ends only itself; the crash log keeps the reason.
    try {
      task();
    } catch (...) {
      platform::record_crash(failure_of(std::current_exception()));
    }
  });
}

void TaskRuntime::spawn_blocking(std::function<void()> job, std::function<void(Status)> done) {
  run_blocking(*blocking_, std::move(job), std::move(done));
}

bool TaskRuntime::in_line(std::string_view key, std::function<void(LineTurn&)> job) {
  return lines_->queue(key, std::move(job));
}

}  // namespace quarn::app
