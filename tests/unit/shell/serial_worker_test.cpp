// The shell's worker: jobs in the order posted, a bounded queue, and an end
// that runs or drops what is queued and joins its thread unless a job is
// stuck, which it then lets go.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "platform/thread.h"
#include "shell/serial_worker.h"

namespace quarn::shell {
namespace {

using namespace std::chrono_literals;

constexpr auto kWorkerGuard = std::chrono::milliseconds(20000);

TEST(SerialWorker, JobsRunInOrderOnTheNamedThreadAndFinishRunsTheQueuedOnes) {
  SerialWorker worker("quarn-test-worker", "the test");
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  std::mutex mutex;
  std::vector<int> order;
  std::string name;
  ASSERT_TRUE(worker.post([&, gate] {
    gate.wait();
    name = platform::current_thread_name();
  }));
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(worker.post([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
    }));
  go.set_value();
  EXPECT_TRUE(worker.finish(kWorkerGuard));
  EXPECT_EQ(name, "quarn-test-worker");
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(worker.post([] { ADD_FAILURE() << "a job ran after finish"; }));
}

TEST(SerialWorker, AFullQueueRefusesAndAStuckJobIsLetGoAtTheEnd) {
  auto held = std::make_shared<std::promise<void>>();
  std::shared_future<void> gate = held->get_future().share();
  auto started = std::make_shared<std::promise<void>>();
  std::atomic<int> ran{0};
  {
    SerialWorker worker("quarn-test-worker", "the test");
    ASSERT_TRUE(worker.post([gate, started] {
      started->set_value();
      gate.wait();
    }));
    ASSERT_EQ(started->get_future().wait_for(kWorkerGuard), std::future_status::ready);
    for (std::size_t i = 0; i < SerialWorker::kBound; ++i) ASSERT_TRUE(worker.post([&ran] { ++ran; })) << i;
    EXPECT_FALSE(worker.post([&ran] { ++ran; }));
    // Destroyed here: the queued jobs are dropped, the stuck one let go.
  }
  held->set_value();
  EXPECT_EQ(ran, 0);
}

TEST(SerialWorker, FinishSaysWhenAJobDidNotEndInTime) {
  auto held = std::make_shared<std::promise<void>>();
  std::shared_future<void> gate = held->get_future().share();
  SerialWorker worker("quarn-test-worker", "the test");
  ASSERT_TRUE(worker.post([gate] { gate.wait(); }));
  EXPECT_FALSE(worker.finish(20ms));
  held->set_value();
}

}  // namespace
}  // namespace quarn::shell
