/*
 * Follows a manifest text through parsing, the choice of version and url, and the JSON record that
 * reports them. The record is compared byte for byte, so key order and escaping count too. The
 * running version is passed in as an argument, and the build's own number is checked separately at
 * the end.
 */
#include <gtest/gtest.h>

#include <string>

#include "update/manifest.h"
#include "update/release_target.h"
#include "update/update_info.h"

namespace quarn::update {
namespace {

// A refused manifest comes back as plain text, so the comparison fails showing the parser's
// message.
std::string info_for(const std::string& manifest_text, std::string_view running = "0.1.31") {
  auto m = parse_manifest(manifest_text);
  if (!m) return "manifest refused: " + m.error();
  return update_info_json(build_update_info(*m, running));
}

// The arch is the one this build wants, so os decides whether the artifact fits. It also names the
// file in the url, linux giving linux.deb. The extra text lands before the closing brace and must
// bring its own leading comma.
std::string artifact_json(const std::string& os, const std::string& extra = "") {
  return R"({"product":"quarn-app","os":")" + os + R"(","arch":")" + std::string(kWantedArch) +
         R"(","filename":"f","url":"https://h/)" + os + R"(.deb","sha256":"s","size":1)" + extra + "}";
}

struct InfoCase {
  const char* what;
  std::string manifest;
  std::string json;
};

TEST(BuildUpdateInfo, AnswersTheRecordByteForByte) {
  // The latest version comes from the artifact, else the manifest, else the running one: 0.1.30 on
  // the artifact beats 0.3.0 on the manifest and, being older than 0.1.31, leaves available false.
  const InfoCase cases[] = {
      {"an empty manifest points at the download page",
       "{}",
       R"({"available":false,"current":"0.1.31","latest":"0.1.31","url":"https://quarn.example/download","pubDate":null})"},
      {"a newer manifest version without a fitting artifact still points at the download page",
       R"({"version":"0.2.0","pub_date":"2026-03-01","artifacts":[)" + artifact_json("windows") + "]}",
       R"({"available":true,"current":"0.1.31","latest":"0.2.0","url":"https://quarn.example/download","pubDate":"2026-03-01"})"},
      {"the artifact's own version wins over the manifest's",
       R"({"version":"0.3.0","artifacts":[)" + artifact_json("linux", R"(,"version":"0.1.30")") + "]}",
       R"({"available":false,"current":"0.1.31","latest":"0.1.30","url":"https://h/linux.deb","pubDate":null})"},
      {"an artifact without a version takes the manifest's",
       R"({"version":"0.1.32","artifacts":[)" + artifact_json("linux") + "]}",
       R"({"available":true,"current":"0.1.31","latest":"0.1.32","url":"https://h/linux.deb","pubDate":null})"},
      {"a fitting artifact without any version: latest is current, the artifact's url is answered",
       R"({"artifacts":[)" + artifact_json("linux") + "]}",
       R"({"available":false,"current":"0.1.31","latest":"0.1.31","url":"https://h/linux.deb","pubDate":null})"},
      {"texts are escaped as JSON",
       R"({"version":"0.2 \"q\"\u0001","pub_date":"a\\b"})",
       R"({"available":true,"current":"0.1.31","latest":"0.2 \"q\"\u0001","url":"https://quarn.example/download","pubDate":"a\\b"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(info_for(c.manifest), c.json) << c.what;
}

TEST(BuildUpdateInfo, CurrentIsTheRunningVersionOfThisBuild) {
  EXPECT_EQ(running_version(), "0.1.31");
  auto m = parse_manifest(R"({"version":"1.0"})");
  ASSERT_TRUE(m);
  // The argument 2.0 stands in for running_version(), and 1.0 is older, so no update is reported.
  const UpdateInfo info = build_update_info(*m, "2.0");
  EXPECT_EQ(info.current, "2.0");
  EXPECT_FALSE(info.available);
}

}  // namespace
}  // namespace quarn::update
