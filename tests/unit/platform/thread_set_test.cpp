// Threads with an owner: its end joins what ends within the grace and lets
// a stuck one go, and nothing starts once it has ended.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

#include "platform/thread.h"
#include "platform/thread_set.h"

namespace quarn::platform {
namespace {

using namespace std::chrono_literals;

// A hang guard only: a thread that never ends fails the test.
constexpr auto kThreadGuard = 20s;

bool ended_soon(const ThreadSet& set, std::size_t running) {
  const auto deadline = std::chrono::steady_clock::now() + kThreadGuard;
  while (set.running() != running) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(ThreadSet, ThreadsRunNamedAndTheOwnersEndJoinsThem) {
  ThreadSet set("the test");
  std::promise<std::string> name;
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  std::atomic<int> ran{0};
  ASSERT_TRUE(set.start("quarn-test-named", [&] { name.set_value(current_thread_name()); }).ok());
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(set.start("quarn-test-held", [&, gate] {
      gate.wait();
      ++ran;
    }).ok());
  auto got = name.get_future();
  ASSERT_EQ(got.wait_for(kThreadGuard), std::future_status::ready);
  EXPECT_EQ(got.get(), "quarn-test-named");
  ASSERT_TRUE(ended_soon(set, 3));
  go.set_value();
  // Every thread ends within the grace: all joined, none let go.
  EXPECT_EQ(set.join_all(kThreadGuard), 0u);
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(set.running(), 0u);
}

TEST(ThreadSet, AThreadThatThrowsStillCountsAsEnded) {
  ThreadSet set("the test");
  ASSERT_TRUE(set.start("quarn-test-throws", [] { throw std::runtime_error("on purpose"); }).ok());
  ASSERT_TRUE(ended_soon(set, 0));
  EXPECT_EQ(set.join_all(0ms), 0u);
}

TEST(ThreadSet, AThreadStillWaitingAfterTheGraceIsLetGoAndNothingStartsAfterTheEnd) {
  auto held = std::make_shared<std::promise<void>>();
  auto gate = held->get_future().share();
  auto finished = std::make_shared<std::promise<void>>();
  auto done = finished->get_future();
  {
    ThreadSet set("the test");
    ASSERT_TRUE(set.start("quarn-test-quick", [] {}).ok());
    ASSERT_TRUE(set.start("quarn-test-stuck", [gate, finished] {
      gate.wait();
      finished->set_value();
    }).ok());
    ASSERT_TRUE(ended_soon(set, 1));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(set.join_all(50ms), 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - began, 50ms) << "the end did not give the thread its grace";
    EXPECT_FALSE(set.start("quarn-test-late", [] { ADD_FAILURE() << "a thread started after the end"; }).ok());
  }
  // The thread let go still runs to its own end, after its owner is gone.
  held->set_value();
  EXPECT_EQ(done.wait_for(kThreadGuard), std::future_status::ready);
}

}  // namespace
}  // namespace quarn::platform
