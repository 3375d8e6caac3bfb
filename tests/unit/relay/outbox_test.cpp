#include "relay/outbox.h"

#include <gtest/gtest.h>

namespace quarn::relay {
namespace {

std::vector<std::uint8_t> bytes(std::size_t size, std::uint8_t fill = 1) { return std::vector<std::uint8_t>(size, fill); }

TEST(Outbox, ASenderThatFillsItsShareLeavesRoomForOthers) {
  Outbox outbox;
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
  Outbox outbox;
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
  Outbox outbox;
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
  Outbox outbox;
  std::size_t queued = 0;
  for (Outbox::Sender from = 1; from <= 4; ++from)
    while (outbox.push(bytes(64 * 1024), from) != Outbox::Pushed::lost) queued += 64 * 1024;
  EXPECT_EQ(queued, Outbox::kLimit);
  outbox.close();
  EXPECT_EQ(outbox.push(bytes(1), 5), Outbox::Pushed::lost);
  EXPECT_FALSE(outbox.next());
}

}  // namespace
}  // namespace quarn::relay
