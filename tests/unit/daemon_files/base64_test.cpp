// The Base64 decoder of pasted files, with its exact failure texts.
#include <gtest/gtest.h>

#include "common/base64.h"

namespace quarn {
namespace {

// Checks the Base64 codec through a table of inputs and a round trip. The table pairs a text
// either with its decoded bytes or with the exact error string, since the paste operation passes
// that string on to its caller. Symbols are reported by byte value and zero-based offset, so 61 is
// a misplaced equals sign. The round trip then feeds the encoder's output back to the decoder.
TEST(Base64, DecodesCanonicalTextAndNamesEachFault) {
  struct Case {
    std::string text;
    // An empty string here is a successful decode of no bytes, which is different from nullopt.
    std::optional<std::string> bytes;  // none: fails with `error`
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", std::string(), ""},
      {"aGk=", std::string("hi"), ""},
      {"aGVsbG8=", std::string("hello"), ""},
      {"AP8+/w==", std::string("\x00\xff\x3e\xff", 4), ""},
      {"aGk", std::nullopt, "Invalid padding"},
      {"aGVsbG8", std::nullopt, "Invalid padding"},
      {"aGk==", std::nullopt, "Invalid symbol 61, offset 3."},
      {"aGVsbG8=\n", std::nullopt, "Invalid symbol 10, offset 8."},
      {"aG k=", std::nullopt, "Invalid symbol 32, offset 2."},
      {"a-k=", std::nullopt, "Invalid symbol 45, offset 1."},
      {"aGk=aGk=", std::nullopt, "Invalid symbol 61, offset 3."},
      {"=aGk", std::nullopt, "Invalid symbol 61, offset 0."},
      {"aGVsb", std::nullopt, "Invalid input length: 5"},
      {"a", std::nullopt, "Invalid input length: 1"},
      {"aGl=", std::nullopt, "Invalid last symbol 108, offset 2."},
      {"aGk=x", std::nullopt, "Invalid symbol 61, offset 3."},
  };
  for (const auto& c : cases) {
    auto got = base64_decode(c.text);
    if (c.bytes) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.bytes) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), c.error) << c.text;
    }
  }
}

// Lengths 0 to 69 pass through all three remainders modulo 3, so output with no padding, one and
// two equals signs is decoded again.
TEST(Base64, EncodingRoundTripsEveryLength) {
  std::string bytes;
  for (int n = 0; n < 70; ++n) {
    auto back = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, bytes) << n;
    bytes += static_cast<char>(n * 37);
  }
  EXPECT_EQ(base64_encode("hello"), "aGVsbG8=");
}

}  // namespace
}  // namespace quarn
