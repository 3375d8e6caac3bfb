/*
 * Feeds parse_uuid_text a table of texts and, for each one it accepts, checks that uuid_text turns
 * the bytes back into the one lower-case hyphenated form.
 */
#include <gtest/gtest.h>

#include "client/uuid_text.h"
#include "common/uuid.h"

namespace quarn::test {
namespace {

TEST(UuidText, EveryWrittenFormReadsAndNothingElse) {
  const std::string canonical = "018f2a10-aabb-7ccd-8000-1122334455ff";
  struct Case {
    std::string text;
    bool reads;
  };
  // Digits without hyphens are taken only when they stand alone: the same digits in braces or
  // after urn:uuid: are refused, though both wrappings work around the hyphenated form.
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
    auto parsed = client::parse_uuid_text(c.text);
    ASSERT_EQ(parsed.has_value(), c.reads);
    if (parsed) EXPECT_EQ(uuid_text(*parsed), canonical);
  }
}

}  // namespace
}  // namespace quarn::test
