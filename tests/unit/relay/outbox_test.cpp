#include "relay/outbox.h"

#include <gtest/gtest.h>

#include <memory>

namespace quarn::relay {
namespace {

std::vector<std::uint8_t> bytes(std::size_t size, std::uint8_t fill = 1) { return std::vector<std::uint8_t>(size, fill); }

TEST(Outbox, ASenderThatFillsItsShareLeavesRoomForOthers) {
  QueueBudget budget{64 * 1024 * 1024};
  Outbox outbox{budget};
  constexpr std::size_t kPiece = Outbox::kShare / 4;
  EXPECT_EQ(outbox.push(bytes(kPiece), 7), Outbox::Pushed::queued_wake);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(outbox.push(bytes(kPiece), 7), Outbox::Pushed::queued) << i;
  // Sender 7 holds its whole share: more from it is lost, others still fit.
  EXPECT_EQ(outbox.push(bytes(1), 7), Outbox::Pushed::lost);
  EXPECT_EQ(outbox.push(bytes(100, 2), 9), Outbox::Pushed::queued);
  EXPECT_EQ(outbox.push(bytes(100, 3), 0), Outbox::Pushed::queued);
  // What the writer took counts until it is written; then 7 may send again.
  auto first = outbox.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->from, 7u);
  EXPECT_EQ(outbox.push(bytes(1), 7), Outbox::Pushed::lost);
  outbox.written(std::move(*first));
  EXPECT_EQ(outbox.push(bytes(kPiece), 7), Outbox::Pushed::queued);
  EXPECT_EQ(outbox.push(bytes(1), 7), Outbox::Pushed::lost);
}

TEST(Outbox, SendersTakeTurnsEachInItsOwnOrder) {
  QueueBudget budget{64 * 1024 * 1024};
  Outbox outbox{budget};
  // A flood of three batches from 7, then one packet each from 2 and 9.
  EXPECT_EQ(outbox.push(bytes(3, 71), 7), Outbox::Pushed::queued_wake);
  EXPECT_EQ(outbox.push(bytes(3, 72), 7), Outbox::Pushed::queued);
  EXPECT_EQ(outbox.push(bytes(3, 73), 7), Outbox::Pushed::queued);
  EXPECT_EQ(outbox.push(bytes(3, 21), 2), Outbox::Pushed::queued);
  EXPECT_EQ(outbox.push(bytes(3, 91), 9), Outbox::Pushed::queued);
  EXPECT_EQ(outbox.push(bytes(3, 22), 2), Outbox::Pushed::queued);
  std::vector<std::uint8_t> order;
  while (auto item = outbox.next()) {
    order.push_back(item->bytes[0]);
    outbox.written(std::move(*item));
  }
  EXPECT_EQ(order, (std::vector<std::uint8_t>{21, 71, 91, 22, 72, 73}));
  // Empty: the writer stopped, and the next push wakes it.
  EXPECT_EQ(outbox.push(bytes(3), 1), Outbox::Pushed::queued_wake);
}

TEST(Outbox, AWrittenBufferComesBackEmptyForTheNextBatch) {
  QueueBudget budget{64 * 1024 * 1024};
  Outbox outbox{budget};
  EXPECT_TRUE(outbox.take_spare().empty());
  EXPECT_EQ(outbox.push(bytes(3), 1), Outbox::Pushed::queued_wake);
  auto item = outbox.next();
  ASSERT_TRUE(item);
  const auto* data = item->bytes.data();
  outbox.written(std::move(*item));
  auto spare = outbox.take_spare();
  EXPECT_TRUE(spare.empty());
  EXPECT_EQ(spare.data(), data);
}

TEST(Outbox, TheWholeBoundHoldsAcrossSenders) {
  QueueBudget budget{64 * 1024 * 1024};
  Outbox outbox{budget};
  std::size_t queued = 0;
  for (Outbox::Sender from = 1; from <= 4; ++from)
    while (outbox.push(bytes(64 * 1024), from) != Outbox::Pushed::lost) queued += 64 * 1024;
  EXPECT_EQ(queued, Outbox::kLimit);
  outbox.close();
  EXPECT_EQ(outbox.push(bytes(1), 5), Outbox::Pushed::lost);
  EXPECT_FALSE(outbox.next());
}

// Pushes 64 KiB pieces from `from` and `from + 1`, each piece filled with
// the next of `fill`, until they are lost; the answer is what was queued.
std::size_t fill(Outbox& outbox, Outbox::Sender from, std::uint8_t& mark) {
  std::size_t queued = 0;
  for (Outbox::Sender sender : {from, from + 1})
    while (outbox.push(bytes(64 * 1024, mark), sender) != Outbox::Pushed::lost) {
      queued += 64 * 1024;
      ++mark;
    }
  return queued;
}

// At the relay's bound the longest queue gives way: slow receivers end up
// sharing the budget, each losing its oldest packets, while a packet for
// the longest queue itself is lost.
TEST(Outbox, AtTheRelaysBoundTheLongestQueueDropsItsOldest) {
  constexpr std::size_t kMiB = 1024 * 1024;
  QueueBudget budget{10 * kMiB};
  std::uint8_t mark = 0;
  Outbox a(budget), b(budget), c(budget);
  EXPECT_EQ(fill(a, 1, mark), Outbox::kLimit);
  EXPECT_EQ(fill(b, 3, mark), Outbox::kLimit);
  // c fills with the room a and b give up, until all three are alike.
  EXPECT_GE(fill(c, 5, mark), 3 * kMiB);
  EXPECT_EQ(budget.used(), 10 * kMiB);
  for (Outbox* queue : {&a, &b, &c}) EXPECT_GE(queue->held(), 3 * kMiB);
  // A packet for the longest queue is lost, and nothing else.
  Outbox* longest = &a;
  for (Outbox* queue : {&b, &c})
    if (queue->held() > longest->held()) longest = queue;
  const std::size_t before = longest->held();
  EXPECT_EQ(longest->push(bytes(64 * 1024), 9), Outbox::Pushed::lost);
  EXPECT_EQ(longest->held(), before);
  EXPECT_EQ(budget.used(), 10 * kMiB);
  // a lost its oldest: what it sends first now is no longer its first piece.
  auto first = a.next();
  ASSERT_TRUE(first);
  EXPECT_NE(first->bytes[0], 0);
  a.written(std::move(*first));
}

TEST(Outbox, AReceiverThatKeepsUpIsServedWhileSlowOnesFillTheBound) {
  QueueBudget budget{8 * 1024 * 1024};
  std::uint8_t mark = 0;
  Outbox slow1(budget), slow2(budget), quick(budget);
  fill(slow1, 1, mark);
  fill(slow2, 3, mark);
  EXPECT_EQ(budget.used(), 8u * 1024 * 1024);
  for (int i = 0; i < 100; ++i) {
    ASSERT_NE(quick.push(bytes(1200), 7), Outbox::Pushed::lost) << i;
    auto item = quick.next();
    ASSERT_TRUE(item);
    quick.written(std::move(*item));
  }
  EXPECT_LE(budget.used(), 8u * 1024 * 1024);
  // What closed queues held is free again.
  slow1.close();
  slow2.close();
  EXPECT_EQ(budget.used(), 0u);
  Outbox fresh(budget);
  EXPECT_EQ(fill(fresh, 9, mark), Outbox::kLimit);
}

}  // namespace
}  // namespace quarn::relay
