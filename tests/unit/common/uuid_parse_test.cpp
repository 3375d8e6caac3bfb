/*
 * Checks which spellings of a UUID parse_uuid reads and that uuid_text writes each of them back in
 * one form, lower case with hyphens. Accepted texts are compared by bytes or by that written form,
 * and refused ones are mostly near misses that differ from a valid text in a single respect.
 */
#include "common/uuid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {
namespace {

TEST(UuidParse, AcceptsTheFourFormsInEitherCase) {
  const UuidBytes want = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  // The forms are hyphenated, 32 bare digits, hyphenated in braces, and hyphenated after
  // "urn:uuid:", whose prefix may also be in either case.
  for (const char* text : {"00112233-4455-6677-8899-aabbccddeeff", "00112233-4455-6677-8899-AABBCCDDEEFF",
                           "00112233445566778899aabbccddeeff", "{00112233-4455-6677-8899-aabbccddeeff}",
                           "urn:uuid:00112233-4455-6677-8899-aabbccddeeff",
                           "URN:UUID:00112233-4455-6677-8899-AaBbCcDdEeFf"}) {
    auto parsed = parse_uuid(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, want) << text;
    EXPECT_EQ(uuid_text(*parsed), "00112233-4455-6677-8899-aabbccddeeff");
  }
}

TEST(UuidParse, RefusesEverythingElse) {
  // "0011223-34455-..." has the right length and four hyphens, but the first stands one place
  // early, so positions matter and not just counts. Braces and the urn prefix are refused around
  // bare digits, and surrounding spaces are not trimmed.
  for (const char* text : {"", "x", "00112233-4455-6677-8899-aabbccddeef", "00112233-4455-6677-8899-aabbccddeeffa",
                           "0011223-34455-6677-8899-aabbccddeeff", "00112233-4455-6677-8899-aabbccddeefg",
                           "00112233445566778899aabbccddeefg", "(00112233-4455-6677-8899-aabbccddeeff)",
                           "{00112233445566778899aabbccddeeff}", "uri:uuid:00112233-4455-6677-8899-aabbccddeeff",
                           "urn:uuid:00112233445566778899aabbccddeeff", " 00112233-4455-6677-8899-aabbccddeeff",
                           "00112233-4455-6677-8899+aabbccddeeff"}) {
    EXPECT_FALSE(parse_uuid(text)) << text;
  }
}

TEST(UuidText, EveryWrittenFormReadsAndNothingElse) {
  const std::string canonical = "018f2a10-aabb-7ccd-8000-1122334455ff";
  struct Case {
    std::string text;
    bool reads;
  };
  const std::vector<Case> cases = {
      {canonical, true},
      {"018F2A10-AABB-7CCD-8000-1122334455FF", true},
      {"018f2a10aabb7ccd80001122334455ff", true},
      {"{" + canonical + "}", true},
      {"URN:uuid:" + canonical, true},
      {"urn:uuid:018f2a10aabb7ccd80001122334455ff", false},
      {"{018f2a10aabb7ccd80001122334455ff}", false},
      {"018f2a10-aabb-7ccd-8000-1122334455f", false},
      {"018f2a10-aabb-7ccd-8000-1122334455fg", false},
      {"018f2a10+aabb-7ccd-8000-1122334455ff", false},
      {"(" + canonical + ")", false},
      {"urn:uuit:" + canonical, false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_uuid(c.text);
    // Asserted so that a wrongly accepted text stops here, before it is compared with the
    // canonical form.
    ASSERT_EQ(parsed.has_value(), c.reads);
    if (parsed) {
      // Each accepted spelling stands for the same value, so one expected text serves them all.
      EXPECT_EQ(uuid_text(*parsed), canonical);
    }
  }
}

}  // namespace
}  // namespace quarn
