#include "app/task_runtime.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/crash_log.h"
#include "platform/thread_set.h"

namespace quarn::app {

namespace {

constexpr auto kBlockingIdle = std::chrono::seconds(10);
constexpr auto kDestroyGrace = std::chrono::seconds(1);
constexpr const char* kShutDown = "the task runtime is shut down";
constexpr const char* kNoThread = "no thread could be started for the blocking task";

std::string failure_of(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string("task panicked: ") + e.what();
  } catch (...) {
    return "task panicked";
  }
}

// Runs `job`; a throw ends only the job, the crash log keeps its reason.
Status guarded(const std::function<void()>& job) {
  try {
    job();
    return {};
  } catch (...) {
    std::string reason = failure_of(std::current_exception());
    platform::record_crash(reason);
    return fail(std::move(reason));
  }
}

}  // namespace

// A bounded queue served by threads: a fixed set (the workers), or threads
// added on demand, up to a most, that end after an idle spell (the blocking
// pool). The threads share the pool, so one let go at shutdown still has it.
struct TaskRuntime::Pool : std::enable_shared_from_this<Pool> {
  using Job = std::function<void()>;

  Pool(std::string name, unsigned max, std::size_t bound, bool grows)
      : name(std::move(name)), max_threads(max), bound(bound), grows(grows), owned("the shared task runtime") {}

  void start_fixed(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      {
        std::lock_guard lock(mutex);
        ++threads;
      }
      if (!start_thread(false)) {
        std::lock_guard lock(mutex);
        --threads;
      }
    }
  }

  // Nothing when queued; otherwise why the job was dropped.
  std::optional<std::string> push(Job job) {
    std::unique_lock lock(mutex);
    if (closed) return kShutDown;
    if (queue.size() >= bound) return kBusy;
    if (grows && idle <= queue.size() && threads < max_threads) {
      ++threads;
      lock.unlock();
      bool started = start_thread(true);
      lock.lock();
      if (!started && --threads == 0) return kNoThread;
      if (closed) return kShutDown;
      if (queue.size() >= bound) return kBusy;
    }
    if (threads == 0) return kNoThread;
    queue.push_back(std::move(job));
    wake.notify_one();
    return std::nullopt;
  }

  bool start_thread(bool may_retire) {
    return owned.start(name, [self = shared_from_this(), may_retire] { self->serve(may_retire); }).ok();
  }

  void serve(bool may_retire) {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      auto ready = [&] { return closed || !queue.empty(); };
      bool woke = may_retire ? wake.wait_for(lock, kBlockingIdle, ready) : (wake.wait(lock, ready), true);
      --idle;
      if (closed || !woke) {
        --threads;
        return;
      }
      Job job = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      job();
      // The job's captures go before the thread waits again.
      job = nullptr;
      lock.lock();
    }
  }

  // Wakes every thread to its end and drops what waits.
  void close() {
    std::deque<Job> dropped;
    {
      std::lock_guard lock(mutex);
      closed = true;
      dropped.swap(queue);
    }
    wake.notify_all();
  }

  const std::string name;
  const unsigned max_threads;
  const std::size_t bound;
  const bool grows;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> queue;
  unsigned threads = 0;
  std::size_t idle = 0;
  bool closed = false;
  platform::ThreadSet owned;
};

// Held by the runtime and by every job of a line, so a job that ends after
// the runtime object is gone still hands its line on.
struct RuntimeLines : std::enable_shared_from_this<RuntimeLines> {
  struct Entry {
    std::function<void(LineTurn&)> job;
    std::function<void(std::string)> refused;
  };

  explicit RuntimeLines(std::shared_ptr<TaskRuntime::Pool> pool) : pool(std::move(pool)) {}

  bool queue(std::string_view key, Entry entry) {
    {
      std::lock_guard lock(mutex);
      auto [line, fresh] = busy.try_emplace(std::string(key));
      if (!fresh) {
        if (line->second.size() >= TaskRuntime::kLineBound) return false;
        line->second.push_back(std::move(entry));
        return true;
      }
    }
    start(std::string(key), std::move(entry));
    return true;
  }

  // A job the pool refuses is answered and the next one of the line tried,
  // here, without waiting.
  void start(const std::string& key, Entry entry) {
    for (;;) {
      auto refused = std::move(entry.refused);
      auto why = pool->push([self = shared_from_this(), key, job = std::move(entry.job)] {
        LineTurn turn(self, key);
        (void)guarded([&] { job(turn); });
      });
      if (!why) return;
      if (refused) refused(std::move(*why));
      auto following = take_next(key);
      if (!following) return;
      entry = std::move(*following);
    }
  }

  std::optional<Entry> take_next(const std::string& key) {
    std::lock_guard lock(mutex);
    auto line = busy.find(key);
    if (line == busy.end()) return std::nullopt;
    if (line->second.empty()) {
      busy.erase(line);
      return std::nullopt;
    }
    Entry entry = std::move(line->second.front());
    line->second.pop_front();
    return entry;
  }

  void next(const std::string& key) {
    if (auto entry = take_next(key)) start(key, std::move(*entry));
  }

  std::shared_ptr<TaskRuntime::Pool> pool;
  std::mutex mutex;
  // The jobs waiting in each line whose turn some job holds; a line without
  // such a job is not here.
  std::unordered_map<std::string, std::deque<Entry>> busy;
};

void LineTurn::release() {
  if (!lines_) return;
  std::exchange(lines_, nullptr)->next(key_);
}

TaskRuntime& TaskRuntime::shared() {
  static TaskRuntime* runtime = new TaskRuntime(std::max(1u, std::thread::hardware_concurrency()), 512);
  return *runtime;
}

TaskRuntime::TaskRuntime(unsigned workers, unsigned max_blocking, std::size_t queue_bound)
    : workers_(std::make_shared<Pool>("quarn-task-worker", workers, queue_bound, false)),
      blocking_(std::make_shared<Pool>("quarn-task-blocking", max_blocking, queue_bound, true)),
      lines_(std::make_shared<RuntimeLines>(blocking_)) {
  workers_->start_fixed(workers);
}

TaskRuntime::~TaskRuntime() { shutdown(kDestroyGrace); }

// Both pools are closed first, so the grace runs for all their threads at
// once.
std::size_t TaskRuntime::shutdown(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  blocking_->close();
  workers_->close();
  std::size_t left = blocking_->owned.join_all(grace);
  auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left + workers_->owned.join_all(std::max(rest, std::chrono::milliseconds(0)));
}

unsigned TaskRuntime::worker_count() const {
  std::lock_guard lock(workers_->mutex);
  return workers_->threads;
}

bool TaskRuntime::spawn(std::function<void()> task) {
  return !workers_->push([task = std::move(task)] { (void)guarded(task); });
}

void TaskRuntime::spawn_blocking(std::function<void()> job, std::function<void(Status)> done) {
  auto shared_done = std::make_shared<std::function<void(Status)>>(std::move(done));
  auto why = blocking_->push([job = std::move(job), shared_done] { (*shared_done)(guarded(job)); });
  if (why) (*shared_done)(fail(std::move(*why)));
}

bool TaskRuntime::in_line(std::string_view key, std::function<void(LineTurn&)> job,
                          std::function<void(std::string)> refused) {
  return lines_->queue(key, {std::move(job), std::move(refused)});
}

}  // namespace quarn::app
