#include "platform/process_lifetime.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/posix/job_guardian.h"
#include "platform/thread.h"

namespace quarn::platform {

namespace {

constexpr int kOrderlyEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<bool> g_breakaway{false};

// The process-wide stand-in for the kill-on-close job: what it must end.
struct GroupTable {
  std::mutex mutex;
  std::set<int> groups;
};

GroupTable& group_table() {
  static GroupTable* table = new GroupTable;  // never destroyed: used until _exit
  return *table;
}

// The step an orderly end runs first; the process-wide owner of it.
struct EndStep {
  std::mutex mutex;
  std::function<void()> step;
};

EndStep& end_step() {
  static EndStep* held = new EndStep;  // never destroyed: used until _exit
  return *held;
}

// One thread forks every child, so every child's death signal is tied to a
// thread that lives as long as the process.
class Spawner {
 public:
  static Spawner* instance() {
    static Spawner* spawner = start();
    return spawner;
  }

  int run(const std::function<int()>& do_fork) {
    if (std::this_thread::get_id() == thread_id_) return do_fork();
    Job job{&do_fork};
    std::unique_lock lock(mutex_);
    queue_.push_back(&job);
    wake_.notify_one();
    done_.wait(lock, [&] { return job.finished; });
    return job.result;
  }

 private:
  struct Job {
    const std::function<int()>* do_fork;
    int result = -1;
    bool finished = false;
  };

  static Spawner* start() {
    auto* spawner = new Spawner;  // lives until the process ends
    auto thread = start_thread("quarn-spawner", "process lifetime", [spawner] { spawner->loop(); });
    if (!thread.ok()) {
      delete spawner;
      return nullptr;
    }
    spawner->thread_id_ = thread->get_id();
    thread->detach();
    return spawner;
  }

  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      Job* job = queue_.front();
      queue_.pop_front();
      lock.unlock();
      int result = (*job->do_fork)();
      lock.lock();
      job->result = result;
      job->finished = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Job*> queue_;
  std::thread::id thread_id_;
};

void watch_orderly_end_signals(sigset_t set) {
  for (;;) {
    int sig = 0;
    if (::sigwait(&set, &sig) != 0) continue;
    std::function<void()> step;
    {
      std::lock_guard lock(end_step().mutex);
      step = std::exchange(end_step().step, nullptr);
    }
    if (step) step();
    kill_registered_groups();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::_exit(128 + sig);  // not reached when the default action ends the process
  }
}

}  // namespace

void enter_kill_on_close_job(bool allow_breakaway) {
  static std::once_flag once;
  std::call_once(once, [allow_breakaway] {
    g_breakaway.store(allow_breakaway);
    ::signal(SIGPIPE, SIG_IGN);
    // Blocked before any thread of ours starts, so every later thread
    // inherits the mask and only the watcher receives these signals.
    sigset_t set;
    ::sigemptyset(&set);
    for (int sig : kOrderlyEndSignals) ::sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Forked before any thread of ours starts. Without it, shells are forked
    // here and only their own process groups end with us.
    (void)detail::start_job_guardian();
    Spawner::instance();
    auto watcher = start_thread("quarn-signals", "process lifetime",
                                [set] { watch_orderly_end_signals(set); });
    if (watcher.ok()) {
      watcher->detach();
    } else {
      ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
  });
}

bool breakaway_allowed() { return g_breakaway.load(); }

void set_orderly_end_step(std::function<void()> step) {
  std::lock_guard lock(end_step().mutex);
  end_step().step = std::move(step);
}

int run_on_spawner(const std::function<int()>& do_fork) {
  Spawner* spawner = Spawner::instance();
  return spawner ? spawner->run(do_fork) : -1;
}

void register_process_group(int pgid) {
  if (pgid <= 1) return;
  GroupTable& table = group_table();
  std::lock_guard lock(table.mutex);
  table.groups.insert(pgid);
}

void unregister_process_group(int pgid) {
  GroupTable& table = group_table();
  std::lock_guard lock(table.mutex);
  table.groups.erase(pgid);
}

void kill_registered_groups() {
  GroupTable& table = group_table();
  std::lock_guard lock(table.mutex);
  for (int pgid : table.groups) ::kill(-pgid, SIGKILL);
}

void exit_process(int code) {
  kill_registered_groups();
  ::_exit(code);
}

void tie_child_to_parent(int parent) noexcept {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
}

}  // namespace quarn::platform
