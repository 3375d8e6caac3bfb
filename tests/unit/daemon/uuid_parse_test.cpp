/*
 * Checks UUID parsing from both sides: accepted spellings must all give the same sixteen bytes and
 * print back as one lowercase hyphenated text, and near misses must give no value.
 */
#include "daemon/uuid_parse.h"

#include <gtest/gtest.h>

namespace quarn::daemon {
namespace {

TEST(UuidParse, AcceptsTheFourFormsInEitherCase) {
  // Byte i is 0x11 times i, so no two bytes are equal and a swapped or shifted one fails the
  // comparison.
  const protocol::UuidBytes want = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                    0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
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
  // Most entries break one rule each. "0011223-34455" moves a hyphen but keeps the length at 36,
  // so counting characters is not enough. Braces and the urn prefix are accepted only around the
  // hyphenated form.
  for (const char* text : {"", "x", "00112233-4455-6677-8899-aabbccddeef", "00112233-4455-6677-8899-aabbccddeeffa",
                           "0011223-34455-6677-8899-aabbccddeeff", "00112233-4455-6677-8899-aabbccddeefg",
                           "00112233445566778899aabbccddeefg", "(00112233-4455-6677-8899-aabbccddeeff)",
                           "{00112233445566778899aabbccddeeff}", "uri:uuid:00112233-4455-6677-8899-aabbccddeeff",
                           "urn:uuid:00112233445566778899aabbccddeeff", " 00112233-4455-6677-8899-aabbccddeeff",
                           "00112233-4455-6677-8899+aabbccddeeff"}) {
    EXPECT_FALSE(parse_uuid(text)) << text;
  }
}

}  // namespace
}  // namespace quarn::daemon
