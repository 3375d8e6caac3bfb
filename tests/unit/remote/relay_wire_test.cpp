#include "remote/relay_wire.h"

#include <gtest/gtest.h>

namespace quarn::remote::relay_wire {
namespace {

TEST(RelayWire, MessagesAreFoundWholeInWhatArrived) {
  std::vector<std::uint8_t> key(32, 0xAB), packet(1200, 0x5C);
  std::vector<std::uint8_t> stream;
  append(stream, Type::send, key, packet);
  append(stream, Type::ping, {});
  const std::size_t first = kHeadSize + key.size() + packet.size();

  EXPECT_EQ(framed_size(stream), first);
  EXPECT_EQ(stream[4], static_cast<std::uint8_t>(Type::send));
  EXPECT_EQ(framed_size(std::span(stream).subspan(first)), kHeadSize);
  // What arrived so far may end anywhere, even inside the head.
  for (std::size_t cut : {0, 1, 4}) EXPECT_EQ(framed_size(std::span(stream).first(cut)), 0u) << cut;
  EXPECT_EQ(framed_size(std::span(stream).first(kHeadSize)), first);

  std::vector<std::uint8_t> head(kHeadSize);
  put_head(head.data(), Type::deliver, key.size() + packet.size());
  EXPECT_EQ(framed_size(head), first);
  EXPECT_EQ(head[4], static_cast<std::uint8_t>(Type::deliver));
}

TEST(RelayWire, LengthsOutOfBoundsAreRefused) {
  struct Case {
    std::uint32_t length;
    std::size_t size;
  };
  const Case cases[] = {
      {0, kBadLength},
      {1, 4 + 1},
      {static_cast<std::uint32_t>(kMaxMessage), 4 + kMaxMessage},
      {static_cast<std::uint32_t>(kMaxMessage + 1), kBadLength},
      {0xFFFFFFFFu, kBadLength},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> head = {static_cast<std::uint8_t>(c.length >> 24),
                                      static_cast<std::uint8_t>(c.length >> 16),
                                      static_cast<std::uint8_t>(c.length >> 8), static_cast<std::uint8_t>(c.length),
                                      static_cast<std::uint8_t>(Type::deliver)};
    EXPECT_EQ(framed_size(head), c.size) << c.length;
  }
}

}  // namespace
}  // namespace quarn::remote::relay_wire
