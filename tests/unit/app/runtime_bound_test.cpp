// The runtime's bound and its end: once every thread of the blocking pool
// is busy and its queue full, a further job is refused at once with the
// busy text, a command answers it, and its line goes on; the runtime's end
// joins its threads and lets a stuck one go.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>

#include "app/task_runtime.h"
#include "unit/app/dispatch_harness.h"

namespace quarn::test {
namespace {

using namespace std::chrono_literals;

// A hang guard: a job or an answer that never comes fails the test.
constexpr auto kRuntimeGuard = 20s;

// Holds every thread of a pool until opened; counts what ran.
class PoolGate {
 public:
  std::function<void()> held_job() {
    return [this] {
      started_.fetch_add(1);
      open_.wait();
      ran_.fetch_add(1);
    };
  }
  bool started(int n) {
    const auto deadline = std::chrono::steady_clock::now() + kRuntimeGuard;
    while (started_.load() < n)
      if (std::chrono::steady_clock::now() > deadline) return false;
    return true;
  }
  bool ran(int n) {
    const auto deadline = std::chrono::steady_clock::now() + kRuntimeGuard;
    while (ran_.load() < n)
      if (std::chrono::steady_clock::now() > deadline) return false;
    return true;
  }
  void open() { opener_.set_value(); }

 private:
  std::promise<void> opener_;
  std::shared_future<void> open_ = opener_.get_future().share();
  std::atomic<int> started_{0}, ran_{0};
};

// The outcome `done` got on the calling thread: a job refused at once. A
// job taken gets its outcome later, on the pool's thread.
std::optional<Status> spawn_at_once(app::TaskRuntime& runtime, std::function<void()> job) {
  std::optional<Status> outcome;
  const auto caller = std::this_thread::get_id();
  runtime.spawn_blocking(std::move(job), [&outcome, caller](Status s) {
    if (std::this_thread::get_id() == caller) outcome = std::move(s);
  });
  return outcome;
}

TEST(RuntimeBound, AFullQueueRefusesAtOnceWithTheBusyTextAndTakesJobsAgainOnceDrained) {
  app::TaskRuntime runtime(1, 2, 3);
  PoolGate gate;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(spawn_at_once(runtime, gate.held_job()), std::nullopt);
  ASSERT_TRUE(gate.started(2));
  // Both threads busy: three wait in the queue, the fourth is refused.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(spawn_at_once(runtime, gate.held_job()), std::nullopt) << i;
  auto refused = spawn_at_once(runtime, [] { ADD_FAILURE() << "a refused job ran"; });
  ASSERT_TRUE(refused.has_value());
  ASSERT_FALSE(refused->ok());
  EXPECT_EQ(refused->error(), app::kBusy);
  gate.open();
  ASSERT_TRUE(gate.ran(5));
  std::promise<void> later;
  EXPECT_EQ(spawn_at_once(runtime, [&] { later.set_value(); }), std::nullopt);
  EXPECT_EQ(later.get_future().wait_for(kRuntimeGuard), std::future_status::ready);
}

TEST(RuntimeBound, ACommandTheRuntimeCannotTakeAnswersThatTheApplicationIsBusy) {
  app::TaskRuntime runtime(1, 1, 1);
  PoolGate gate;
  EXPECT_EQ(spawn_at_once(runtime, gate.held_job()), std::nullopt);
  ASSERT_TRUE(gate.started(1));
  EXPECT_EQ(spawn_at_once(runtime, gate.held_job()), std::nullopt);
  app::CommandEnv env = full_env();
  env.runtime = &runtime;
  Dispatch d(std::move(env));
  const std::string busy = std::string("error: ") + app::kBusy;
  // One command of each kind of place off the main thread.
  for (const char* name : {"daemon_status", "config_list_quarnes", "fs_list_local", "fs_stat_path"})
    EXPECT_EQ(d.json(name, R"({"path":"/"})"), busy) << name;
  gate.open();
  ASSERT_TRUE(gate.ran(2));
  // The lines went on past their refused jobs.
  EXPECT_EQ(d.json("config_list_quarnes").rfind("json: ", 0), 0u);
  EXPECT_EQ(d.json("daemon_status"), "json: \"status\"");
}

// Whether a thread ends within a short grace depends on when the machine
// next runs it, so the end is tested twice: with every thread held, where
// none can end whatever the load, and with every thread idle under a grace
// no scheduler delay comes near.
TEST(RuntimeBound, TheEndDropsWhatWaitsAndLetsTheBusyThreadsGo) {
  auto runtime = std::make_unique<app::TaskRuntime>(2, 2);
  PoolGate gate;
  std::atomic<bool> queued_ran{false};
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(runtime->spawn(gate.held_job()));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(spawn_at_once(*runtime, gate.held_job()), std::nullopt);
  ASSERT_TRUE(gate.started(4));
  EXPECT_TRUE(runtime->spawn([&] { queued_ran = true; }));
  EXPECT_EQ(spawn_at_once(*runtime, [&] { queued_ran = true; }), std::nullopt);
  EXPECT_EQ(runtime->shutdown(50ms), 4u);
  auto late = spawn_at_once(*runtime, [] { ADD_FAILURE() << "a job ran after the end"; });
  ASSERT_TRUE(late.has_value());
  EXPECT_FALSE(late->ok());
  EXPECT_FALSE(runtime->spawn([] { ADD_FAILURE() << "a task ran after the end"; }));
  EXPECT_EQ(runtime->shutdown(0ms), 0u);
  runtime.reset();
  // The threads let go end on their own; what was queued never runs.
  gate.open();
  ASSERT_TRUE(gate.ran(4));
  EXPECT_FALSE(queued_ran) << "a job or task still queued at the end ran";
}

TEST(RuntimeBound, TheEndJoinsEveryIdleThread) {
  app::TaskRuntime runtime(2, 2);
  PoolGate gate;
  // Two blocking threads, started by jobs that then end, wait idle beside
  // the two workers.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(spawn_at_once(runtime, gate.held_job()), std::nullopt);
  ASSERT_TRUE(gate.started(2));
  gate.open();
  ASSERT_TRUE(gate.ran(2));
  std::promise<void> task_ran;
  EXPECT_TRUE(runtime.spawn([&] { task_ran.set_value(); }));
  EXPECT_EQ(task_ran.get_future().wait_for(kRuntimeGuard), std::future_status::ready);
  // The grace stays below the blocking pool's idle spell: an idle thread
  // the end failed to wake would retire only after it, and be let go here.
  EXPECT_EQ(runtime.shutdown(5s), 0u);
  EXPECT_EQ(runtime.shutdown(0ms), 0u);
}

}  // namespace
}  // namespace quarn::test
