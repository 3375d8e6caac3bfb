/*
 * Pins what parse_manifest accepts and the exact text it gives for what it refuses. Accepted input
 * is read back field by field; refused input is compared as a whole message, line and column
 * included, so a change in how the parser words or counts an error shows up here. Several inputs
 * are made from one complete artifact text by cutting its end and adding another.
 */
#include <gtest/gtest.h>

#include <string>

#include "update/manifest.h"

namespace quarn::update {
namespace {

// The tests rely on the ending 12}: dropping one character leaves the object open for more keys,
// dropping three leaves size waiting for another value. The text is 120 characters long, and some
// columns expected below count on that.
const std::string kArtifact =
    R"({"product":"quarn-app","os":"linux","arch":"x64","filename":"quarn.deb","url":"https://h/q.deb",)"
    R"("sha256":"ab","size":12})";

TEST(ParseManifest, ReadsEveryKeyAndIgnoresUnknownOnesAtAnyLevel) {
  // The size is the largest unsigned 64-bit number, which a detour through double would round. The
  // blanks after the last brace must not be refused as trailing characters.
  const std::string text =
      R"({"version":"0.2.0","pub_date":"2026-01-02","extra":{"deep":[1,{"x":null}]},"artifacts":[)"
      R"({"product":"quarn-app","os":"linux","arch":"x64","filename":"quarn.deb","url":"https://h/q.deb",)"
      R"("sha256":"ab","size":18446744073709551615,"version":"0.2.1","format":"deb","notes":[true]}]})"
      " \t\r\n";
  auto m = parse_manifest(text);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "0.2.0");
  EXPECT_EQ(m->pub_date, "2026-01-02");
  ASSERT_EQ(m->artifacts.size(), 1u);
  const Artifact& a = m->artifacts[0];
  EXPECT_EQ(a.product, "quarn-app");
  EXPECT_EQ(a.os, "linux");
  EXPECT_EQ(a.arch, "x64");
  EXPECT_EQ(a.filename, "quarn.deb");
  EXPECT_EQ(a.url, "https://h/q.deb");
  EXPECT_EQ(a.sha256, "ab");
  EXPECT_EQ(a.size, 18446744073709551615u);
  EXPECT_EQ(a.version, "0.2.1");
  EXPECT_EQ(a.format, "deb");
}

TEST(ParseManifest, AbsentAndNullOptionalKeysMeanNone) {
  auto empty = parse_manifest("{}");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(empty->version);
  EXPECT_FALSE(empty->pub_date);
  EXPECT_TRUE(empty->artifacts.empty());

  // Without its last brace kArtifact takes two more keys, so null is tried on the artifact's
  // optional keys as well as on the manifest's.
  auto nulls = parse_manifest(R"({"version":null,"pub_date":null,"artifacts":[)" +
                              kArtifact.substr(0, kArtifact.size() - 1) + R"(,"version":null,"format":null}]})");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls->version);
  EXPECT_FALSE(nulls->pub_date);
  ASSERT_EQ(nulls->artifacts.size(), 1u);
  EXPECT_FALSE(nulls->artifacts[0].version);
  EXPECT_FALSE(nulls->artifacts[0].format);
}

struct BadCase {
  std::string text;
  std::string error;
};

TEST(ParseManifest, RefusesWhatIsNoManifestNamingTheProblemAndWhere) {
  // Columns count from 1, and a wrong number is reported at its last character: in {"version":1}
  // the 1 is the twelfth. A missing field is reported at the closing brace of its object, column
  // 37 in the row with only size and sha256. With the size replaced by -1, 14 characters of
  // opening, 117 of kArtifact and 2 of the number give column 133.
  const BadCase cases[] = {
      {R"({"artifacts":null})", "invalid latest.json: invalid type: null, expected a sequence at line 1 column 17"},
      {R"({"version":"1","version":"2"})", "invalid latest.json: duplicate field `version` at line 1 column 24"},
      {R"({"artifacts":[{"product":"quarn-app","os":"linux","arch":"x64","filename":"f","sha256":"s","size":1}]})",
       "invalid latest.json: missing field `url` at line 1 column 100"},
      // Of several missing keys the first in declared order is named.
      {R"({"artifacts":[{"size":1,"sha256":"s"}]})", "invalid latest.json: missing field `product` at line 1 column 37"},
      {R"({"artifacts":[{"product":"p","os":"o","arch":"a","filename":"f","url":"u","sha256":"s"}]})",
       "invalid latest.json: missing field `size` at line 1 column 87"},
      {R"({"artifacts":[)" + kArtifact.substr(0, kArtifact.size() - 3) + "-1}]}",
       "invalid latest.json: invalid value: integer `-1`, expected u64 at line 1 column 133"},
      {R"({"artifacts":[)" + kArtifact.substr(0, kArtifact.size() - 3) + "1.5}]}",
       "invalid latest.json: invalid type: floating point `1.5`, expected u64 at line 1 column 134"},
      {R"({"artifacts":[)" + kArtifact.substr(0, kArtifact.size() - 3) + "1e3}]}",
       "invalid latest.json: invalid type: floating point `1000.0`, expected u64 at line 1 column 134"},
      // One bad element fails the whole manifest.
      {R"({"artifacts":[)" + kArtifact + R"(,{"product":1}]})",
       "invalid latest.json: invalid type: integer `1`, expected a string at line 1 column 147"},
      {R"({"version":1})", "invalid latest.json: invalid type: integer `1`, expected a string at line 1 column 12"},
      {R"({"version":"1"} x)", "invalid latest.json: trailing characters at line 1 column 17"},
      {R"({"version":"1"}{})", "invalid latest.json: trailing characters at line 1 column 16"},
      {"\xEF\xBB\xBF{}", "invalid latest.json: expected value at line 1 column 1"},
      {"", "invalid latest.json: EOF while parsing a value at line 1 column 0"},
      {"\"text\"", "invalid latest.json: invalid type: string \"text\", expected struct Manifest at line 1 column 6"},
      // Keys match exactly: "Version" is unknown, so a number there is ignored,
      // but "artifacts" written otherwise does not hide a bad "artifacts".
      {"{\"Version\":1,\n\"artifacts\":{}}", "invalid latest.json: invalid type: map, expected a sequence at line 2 column 12"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.text);
    // A text that is accepted stops the test here, before an error is read that would not exist.
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace quarn::update
