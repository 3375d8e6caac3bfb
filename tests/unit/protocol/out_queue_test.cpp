/*
 * Exercises the queue that carries outgoing items between threads, then the shared frame and the
 * sender built on it. Producers offer items and learn at once from a bool whether they were taken,
 * while a consumer takes them out with pop, which returns nullopt once the queue is closed and
 * drained or has been abandoned. Closing keeps what is queued; abandoning throws it away. The
 * many-producer case joins its producers before closing, so what arrived can be compared with what
 * was accepted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "protocol/bounded_queue.h"
#include "protocol/out_frame.h"

namespace quarn::protocol {
namespace {

TEST(BoundedQueue, OffersNeverWaitAndDropWhenFullOrClosed) {
  BoundedQueue<int> q(3);
  EXPECT_TRUE(q.try_push(1));
  EXPECT_TRUE(q.try_push(2));
  EXPECT_TRUE(q.try_push(3));
  EXPECT_FALSE(q.try_push(4)) << "full";
  EXPECT_EQ(q.pop(), 1);
  EXPECT_TRUE(q.try_push(5)) << "room again after a pop";
  q.close();
  EXPECT_FALSE(q.try_push(6)) << "closed";
  // What was queued before the close is still delivered, in order.
  EXPECT_EQ(q.pop(), 2);
  EXPECT_EQ(q.pop(), 3);
  EXPECT_EQ(q.pop(), 5);
  EXPECT_EQ(q.pop(), std::nullopt);
}

TEST(BoundedQueue, AnUnboundedQueueTakesEveryOfferUntilClosed) {
  constexpr int kItems = 100000;  // far beyond any bounded queue here
  BoundedQueue<int> q(kUnbounded);
  for (int i = 0; i < kItems; ++i) ASSERT_TRUE(q.try_push(i)) << i;
  EXPECT_EQ(q.size(), static_cast<std::size_t>(kItems));
  q.close();
  EXPECT_FALSE(q.try_push(kItems)) << "closed";
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(q.pop(), i);
  EXPECT_EQ(q.pop(), std::nullopt);
}

TEST(BoundedQueue, ItemsPushedTogetherGoAllOrNoneWithNothingBetween) {
  BoundedQueue<int> q(4);
  EXPECT_TRUE(q.try_push(1));
  // One item is already queued, so four more would make 5 in a queue of 4. Three more make exactly
  // 4 and fit.
  EXPECT_FALSE(q.try_push_all({2, 3, 4, 5})) << "one too many: none goes";
  EXPECT_EQ(q.size(), 1u);
  EXPECT_TRUE(q.try_push_all({2, 3, 4}));
  EXPECT_FALSE(q.try_push(6)) << "full";
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(q.pop(), i);

  // Another producer's items land before or after a pair, never inside it.
  BoundedQueue<int> shared(kUnbounded);
  constexpr int kPairs = 20000;
  std::thread single([&] {
    for (int i = 0; i < kPairs; ++i) shared.try_push(0);
  });
  for (int i = 0; i < kPairs; ++i) shared.try_push_all({1, 2});
  single.join();
  // Close before draining: pop waits on a queue that is open and empty, so the loop below would
  // never end.
  shared.close();
  std::optional<int> previous;
  while (auto item = shared.pop()) {
    if (previous == 1) {
      ASSERT_EQ(*item, 2);
    }
    if (*item == 2) {
      ASSERT_EQ(previous, 1);
    }
    previous = item;
  }
  q.close();
  EXPECT_FALSE(q.try_push_all({7})) << "closed";
}

TEST(BoundedQueue, AbandonReleasesQueuedItemsAndWakesTheConsumer) {
  BoundedQueue<std::shared_ptr<int>> q(4);
  auto item = std::make_shared<int>(1);
  ASSERT_TRUE(q.try_push(item));
  BoundedQueue<int> waiting(1);
  // The abandon below may come before or after this thread reaches pop. Both orders must give
  // nullopt, or the join would hang.
  std::thread consumer([&] { EXPECT_EQ(waiting.pop(), std::nullopt); });
  waiting.abandon();
  consumer.join();

  q.abandon();
  EXPECT_EQ(item.use_count(), 1) << "the queue's reference is gone";
  EXPECT_FALSE(q.try_push(item));
  EXPECT_EQ(q.pop(), std::nullopt);
}

TEST(BoundedQueue, ManyProducersOneConsumerLoseNothingThatWasAccepted) {
  constexpr int kProducers = 4;
  constexpr int kEach = 5000;
  BoundedQueue<int> q(64);
  // Each producer thread appends only to its own vector, and the test reads them after the joins,
  // so they need no lock.
  std::vector<int> accepted[kProducers];
  std::vector<int> received;
  std::thread consumer([&] {
    while (auto v = q.pop()) received.push_back(*v);
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      // The value names its producer: 5003 is item 3 of producer 1, since 5003 / 5000 is 1. A
      // refused offer is not retried, so accepted[p] may have gaps.
      for (int i = 0; i < kEach; ++i)
        if (q.try_push(p * kEach + i)) accepted[p].push_back(p * kEach + i);
    });
  for (auto& t : producers) t.join();
  // This comes after the producers are joined, so no offer is refused for being closed, and it is
  // what lets the consumer's loop end.
  q.close();
  consumer.join();

  std::vector<int> expected;
  for (auto& a : accepted) expected.insert(expected.end(), a.begin(), a.end());
  std::vector<int> sorted = received;
  std::sort(sorted.begin(), sorted.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);
  // Each producer's accepted items arrive in the order it offered them.
  for (int p = 0; p < kProducers; ++p) {
    std::vector<int> mine;
    for (int v : received)
      if (v / kEach == p) mine.push_back(v);
    EXPECT_EQ(mine, accepted[p]);
  }
}

TEST(OutFrame, OneEncodedFrameIsSharedByEveryQueueItSitsIn) {
  auto a = make_out_queue();
  auto b = make_out_queue();
  OutFrame frame(Frame{FrameTag::PtyOutput, Bytes(20, 7)});
  EXPECT_TRUE(FrameSender(a).offer(frame));
  EXPECT_TRUE(FrameSender(b).offer(frame));
  auto from_a = a->pop();
  auto from_b = b->pop();
  ASSERT_TRUE(from_a && from_b);
  EXPECT_EQ(from_a->payload().data(), from_b->payload().data()) << "shared, not copied";
  EXPECT_EQ(from_a->tag(), FrameTag::PtyOutput);

  MemoryOutput out;
  ASSERT_TRUE(write_out_frame(out, *from_a).ok());
  // Four length bytes, one tag byte and 20 payload bytes make 25, which puts the tag at index 4.
  EXPECT_EQ(out.bytes().size(), 25u);
  EXPECT_EQ(out.bytes()[4], 132);
}

TEST(FrameSender, DropsOnAFullQueueAndWithoutOne) {
  auto q = make_out_queue();
  FrameSender sender(q);
  OutFrame frame(Frame{FrameTag::Ack, {}});
  for (std::size_t i = 0; i < OUT_QUEUE_CAPACITY; ++i) ASSERT_TRUE(sender.offer(frame));
  EXPECT_FALSE(sender.offer(frame));
  EXPECT_EQ(q->size(), OUT_QUEUE_CAPACITY);
  // A default-made sender has no queue, and its offer returns false just as a full queue's does.
  EXPECT_FALSE(FrameSender().offer(frame));
}

}  // namespace
}  // namespace quarn::protocol
