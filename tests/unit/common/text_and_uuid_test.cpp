/*
 * Checks the repair of ill-formed UTF-8, the escaping and cutting of text for display, and the
 * layout of newly made version 7 UUIDs. The text tests compare exact bytes from tables, while the
 * UUID test takes apart fresh values, as their content changes with the clock on each run.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/text.h"
#include "common/uuid.h"

namespace quarn {
namespace {

TEST(LossyUtf8, ReplacesEachIllFormedSequence) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  // A cut-off but valid start such as E2 82 becomes one replacement, while bytes that can start
  // nothing valid are replaced one by one: ED A0 80 gives three.
  for (const Case& c : {Case{"plain/path", "plain/path"}, Case{"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
                        Case{"a\xFF" "b", "a" + r + "b"}, Case{"\xC0\xAF", r + r},
                        Case{"\xED\xA0\x80", r + r + r}, Case{"\xF4\x90\x80\x80", r + r + r + r},
                        Case{"end\xE2\x82", "end" + r}, Case{"\xE2\x82(", r + "("}, Case{std::string("nul\0x", 5), std::string("nul\0x", 5)}}) {
    EXPECT_EQ(lossy_utf8(c.in), c.out);
  }
}

TEST(PrintableText, ControlsAreEscapedAndTheTextIsCutAtACharacter) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  // The limit counts bytes before escaping, and "..." is added on top of it. U+009B is a control
  // and is escaped byte by byte; U+00A0 is kept.
  const Case cases[] = {
      {"plain text", 100, "plain text"},
      {"line\nbreak\ttab\x1b[2J", 100, "line\\x0abreak\\x09tab\\x1b[2J"},
      {std::string("nul\0x\x7f", 6), 100, "nul\\x00x\\x7f"},
      {"c1 \xC2\x9B end, \xC2\xA0 kept", 100, "c1 \\xc2\\x9b end, \xC2\xA0 kept"},
      {"bad \xFF byte", 100, "bad \xEF\xBF\xBD byte"},
      {"abcdef", 3, "abc..."},
      {"abcdef", 6, "abcdef"},
      // A character is never split: its bytes all fit, or it goes.
      {"ab\xE2\x82\xAC", 4, "ab..."},
      {"ab\xE2\x82\xAC", 5, "ab\xE2\x82\xAC"},
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(printable_text(c.in, c.max), c.out) << c.in;
  // However long, the text stays within its bound (escapes count four bytes each).
  std::string flood(60'000, '\x01');
  // 300 control bytes at four characters each, plus the three dots, make 1203.
  EXPECT_EQ(printable_text(flood, 300).size(), 300 * 4 + 3);
}

TEST(UuidV7, TextHasVersionVariantTimeAndDiffers) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
    UuidBytes bytes = new_uuid_v7_bytes();
    std::string text = uuid_text(bytes);
    ASSERT_EQ(text.size(), 36u);
    for (std::size_t at : {8u, 13u, 18u, 23u}) ASSERT_EQ(text[at], '-') << text;
    for (char c : text) ASSERT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << text;
    EXPECT_EQ(text[14], '7') << text;
    // The first digit of the fourth group carries the variant bits 10, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    std::uint64_t stamp = 0;
    // The first six bytes hold the Unix time in milliseconds, highest byte first.
    for (int b = 0; b < 6; ++b) stamp = (stamp << 8) | bytes[b];
    EXPECT_GE(static_cast<std::int64_t>(stamp), before);
    EXPECT_LE(static_cast<std::int64_t>(stamp), before + 1000);
    EXPECT_TRUE(seen.insert(text).second) << "repeated " << text;
  }
}

}  // namespace
}  // namespace quarn
