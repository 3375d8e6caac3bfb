#include <gtest/gtest.h>

#include <string>

#include "update/version_order.h"

namespace quarn::update {
namespace {

struct VersionCase {
  std::string a;
  std::string b;
  bool newer;
};

TEST(VersionNewer, AgainstTheRunningVersion) {
  const VersionCase cases[] = {
      {"0.1.32", "0.1.31", true},
      {"0.1.31", "0.1.31", false},
      {" 0.1.31 ", "0.1.31", false},
      {"0.1.31.0", "0.1.31", false},
      {"0.1.31.1", "0.1.31", true},
      {"0.2", "0.1.31", true},
      {"0.1.9", "0.1.31", false},
      {"0.1.031", "0.1.31", false},
      {"0.1.+32", "0.1.31", true},
      {"0.1.31-beta", "0.1.31", true},
      {"0.1.3a", "0.1.31", true},
      {"v0.1.30", "0.1.31", true},
      {"", "0.1.31", false},
  };
  for (const auto& c : cases) EXPECT_EQ(version_newer(c.a, c.b), c.newer) << '"' << c.a << "\" vs \"" << c.b << '"';
}

TEST(VersionNewer, PartsAndTheirEdges) {
  const VersionCase cases[] = {
      // Unicode white space is trimmed too (no-break space, ideographic space).
      {"\xC2\xA0" "0.1.32\xE3\x80\x80", "0.1.31", true},
      {"\t0.1.31\n", "0.1.31", false},
      // A trailing dot is one more, empty, part: it loses to "0" as bytes.
      {"0.1.31.", "0.1.31", false},
      {"0.1.31", "0.1.31.", true},
      // An empty text against an empty text: equal.
      {"", "", false},
      {"0", "", true},
      // Sides that run out count as "0": equal, not newer, both ways.
      {"1.0.0", "1", false},
      {"1", "1.0.0", false},
      // Numbers that do not fit 64 bits compare as bytes.
      {"18446744073709551615", "18446744073709551614", true},
      {"18446744073709551616", "9", false},
      {"99999999999999999999", "18446744073709551615", true},
      // A lone sign, a minus sign and a double plus are no numbers.
      {"+", "0", false},
      {"-1", "0", false},
      {"++1", "1", false},
      {"+01", "1", false},
      {"1", "+01", false},
      // Bytes compare unsigned: a non-ASCII letter sorts after every ASCII one.
      {"1.\xC3\xA9", "1.z", true},
      {"1.a", "1.B", true},
      // Leading "v" and suffixes are not stripped.
      {"v1", "1", true},
      {"1.0.0+build", "1.0.0", true},
  };
  for (const auto& c : cases) EXPECT_EQ(version_newer(c.a, c.b), c.newer) << '"' << c.a << "\" vs \"" << c.b << '"';
}

}  // namespace
}  // namespace quarn::update
