/*
 * Runs all 256 byte values through the tag conversion and checks that each is either a known kind
 * that converts back to the same byte or an error naming the byte in hex, then pins the text of
 * sampled names.
 */
#include "protocol/frame_tag.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace quarn::protocol {
namespace {

// The gaps are 0, 15, 19, 26, 34 to 127, 142, 149 and 157 upwards; a new kind needs its byte added
// here too.
bool in_valid_set(int b) {
  auto in = [b](int lo, int hi) { return b >= lo && b <= hi; };
  return in(1, 14) || in(16, 18) || in(20, 25) || in(27, 33) || in(128, 141) || in(143, 148) ||
         in(150, 156);
}

TEST(FrameTag, EveryByteIsEitherAKindThatRoundTripsOrRefusedWithItsHexText) {
  std::set<std::string_view> names;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the loop.
  for (int b = 0; b <= 255; ++b) {
    SCOPED_TRACE(b);
    auto tag = frame_tag_try_from(static_cast<std::uint8_t>(b));
    if (in_valid_set(b)) {
      ASSERT_TRUE(tag.ok());
      EXPECT_EQ(to_byte(*tag), b);
      std::string_view name = to_string(*tag);
      EXPECT_NE(name, "unknown");
      EXPECT_TRUE(names.insert(name).second) << "name used twice: " << name;
    } else {
      ASSERT_FALSE(tag.ok());
      char expected[32];
      std::snprintf(expected, sizeof expected, "unknown frame tag 0x%02x", b);
      EXPECT_EQ(tag.error().kind, IoErrorKind::invalid_data);
      EXPECT_EQ(tag.error().message, expected);
    }
  }
}

TEST(FrameTag, NamesAreTheKindNames) {
  struct Case {
    int byte;
    std::string_view name;
  };
  // Distinct names alone would let two be swapped, so exact texts are pinned.
  const Case cases[] = {
      {1, "Hello"},           {8, "KillAll"},          {13, "BeginPair"},
      {16, "PairProof"},      {24, "PeersStatus"},     {33, "CopyPath"},
      {128, "HelloOk"},       {135, "Error"},          {137, "PairToken"},
      {141, "WriterChanged"}, {143, "WriteTempFileReply"}, {147, "PeersStatusReply"},
      {153, "PullFileReply"}, {156, "CopyPathReply"},
  };
  for (const Case& c : cases) {
    auto tag = frame_tag_try_from(static_cast<std::uint8_t>(c.byte));
    ASSERT_TRUE(tag.ok()) << c.byte;
    EXPECT_EQ(to_string(*tag), c.name) << c.byte;
  }
  EXPECT_EQ(to_string(static_cast<FrameTag>(15)), "unknown");
}

}  // namespace
}  // namespace quarn::protocol
