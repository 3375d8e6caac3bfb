/*
 * Checks how relay messages are framed, how a byte stream is split into them and how their bodies
 * are read. append and put_head write a big-endian length of four bytes, which counts the type
 * byte and the body, and then the type. framed_size reads that head back, and split_messages goes
 * from one whole message to the next. The streams are cut at awkward places because a read from a
 * link can end anywhere.
 */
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

  // The answer covers the first message only; the ping behind it does not count.
  EXPECT_EQ(framed_size(stream), first);
  EXPECT_EQ(stream[4], static_cast<std::uint8_t>(Type::send));
  EXPECT_EQ(framed_size(std::span(stream).subspan(first)), kHeadSize);
  // What arrived so far may end anywhere, even inside the head.
  for (std::size_t cut : {0, 1, 4}) EXPECT_EQ(framed_size(std::span(stream).first(cut)), 0u) << cut;
  // The head alone gives the full size although no body has arrived, so a caller must still
  // compare the answer with the bytes it holds.
  EXPECT_EQ(framed_size(std::span(stream).first(kHeadSize)), first);

  std::vector<std::uint8_t> head(kHeadSize);
  // put_head takes the size of the body and adds the type byte itself, so its head matches the one
  // append wrote for the same body.
  put_head(head.data(), Type::deliver, key.size() + packet.size());
  EXPECT_EQ(framed_size(head), first);
  EXPECT_EQ(head[4], static_cast<std::uint8_t>(Type::deliver));
}

TEST(RelayWire, LengthsOutOfBoundsAreRefused) {
  struct Case {
    std::uint32_t length;
    std::size_t size;
  };
  // A length of 0 has no room for the type byte, while 1 is a message with an empty body. The
  // framed size is the length plus its own four bytes. For 0xFFFFFFFF that sum would wrap to 3 in
  // 32 bits, so the bound has to be tested on the length itself.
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

TEST(RelayWire, SplittingTakesWholeMessagesAndStopsAtACut) {
  std::vector<std::uint8_t> key(32, 0x11), packet(300, 0x22);
  std::vector<std::uint8_t> stream;
  append(stream, Type::send, key, packet);
  append(stream, Type::ping, {});
  append(stream, Type::deliver, key, packet);
  const std::size_t first = kHeadSize + 32 + 300, second = first + kHeadSize;
  struct Case {
    std::size_t cut;
    std::size_t taken;
    std::size_t messages;
  };
  // Each cut lies at a message's end or close to it. At first + 2 the ping's head is incomplete,
  // so one message is taken and the two bytes after it are left for the next read.
  const Case cases[] = {{0, 0, 0}, {3, 0, 0}, {first - 1, 0, 0}, {first, first, 1}, {first + 2, first, 1},
                        {second, second, 2}, {stream.size() - 1, second, 2}, {stream.size(), stream.size(), 3}};
  for (const auto& c : cases) {
    std::vector<MessageView> views;
    auto taken = split_messages(std::span(stream).first(c.cut), views);
    ASSERT_TRUE(taken.ok()) << c.cut;
    EXPECT_EQ(*taken, c.taken) << c.cut;
    ASSERT_EQ(views.size(), c.messages) << c.cut;
    if (c.messages >= 2) {
      EXPECT_EQ(views[0].type, Type::send);
      // 32 key bytes and 300 packet bytes; the type byte is not part of the body.
      EXPECT_EQ(views[0].body.size(), 332u);
      EXPECT_EQ(views[1].type, Type::ping);
      EXPECT_TRUE(views[1].body.empty());
    }
  }
  // A bad length after good messages fails the whole read: the link ends.
  std::vector<std::uint8_t> broken = stream;
  broken.insert(broken.end(), {0xFF, 0xFF, 0xFF, 0xFF, 5});
  std::vector<MessageView> views;
  EXPECT_FALSE(split_messages(broken, views).ok());
}

TEST(RelayWire, BodiesAreReadOnlyWhenTheyHaveTheirShape) {
  std::vector<std::uint8_t> key(32, 0x33), signature(64, 0x44);
  std::vector<std::uint8_t> login_body = key;
  login_body.insert(login_body.end(), signature.begin(), signature.end());
  auto login = read_login(login_body);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->key[0], 0x33);
  EXPECT_EQ(login->signature[63], 0x44);
  // A login is exactly 32 + 64 = 96 bytes, so one byte less or more is refused, and so is a key
  // without its signature.
  for (std::size_t size : {0u, 32u, 95u, 97u}) EXPECT_FALSE(read_login(std::vector<std::uint8_t>(size, 1))) << size;

  std::vector<std::uint8_t> addressed = key;
  EXPECT_FALSE(read_addressed(addressed)) << "a key alone carries no packet";
  addressed.push_back(0x55);
  auto one = read_addressed(addressed);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->peer[31], 0x33);
  ASSERT_EQ(one->packet.size(), 1u);
  EXPECT_EQ(one->packet[0], 0x55);
  EXPECT_FALSE(read_addressed(std::span(addressed).first(5)));
}

TEST(RelayWire, ARefusalIsShownShortAndPrintable) {
  std::string huge(60'000, 'x');
  huge[10] = '\n';
  huge[11] = '\x1b';
  std::string text = refusal_text({reinterpret_cast<const std::uint8_t*>(huge.data()), huge.size()});
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.substr(10, 8), "\\x0a\\x1b");
  // The limit counts bytes before escaping. Each of the two escapes turns one character into four,
  // which adds 2 * 3, and the last 3 appear only because the text was cut: the short "busy" below
  // comes back unchanged.
  EXPECT_EQ(text.size(), kMaxRefusalText + 2 * 3 + 3) << text;
  std::string word = "busy";
  EXPECT_EQ(refusal_text({reinterpret_cast<const std::uint8_t*>(word.data()), word.size()}), "busy");
}

}  // namespace
}  // namespace quarn::remote::relay_wire
