/*
 * Pins how one artifact is picked from a release list: product, os and arch must match exactly,
 * while the format is only a preference. A table of lists runs through find_artifact against one
 * fixed wish, and a second test checks the wish that this_build makes for the platform the tests
 * are compiled on.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "update/artifact_choice.h"
#include "update/release_target.h"

namespace quarn::update {
namespace {

// Fills the fields that the cases vary, plus url, which serves as the tag that tells the chosen
// entry from the others; filename, sha256 and size are left as Artifact initialises them.
Artifact artifact(std::string product, std::string os, std::string arch, std::optional<std::string> format,
                  std::string url) {
  Artifact a;
  a.product = std::move(product);
  a.os = std::move(os);
  a.arch = std::move(arch);
  a.format = std::move(format);
  a.url = std::move(url);
  return a;
}

const WantedArtifact kWanted{"quarn-app", "linux", "x64", "deb"};

struct ChoiceCase {
  const char* what;
  std::vector<Artifact> artifacts;
  std::optional<std::string> chosen_url;  // nullopt: none fits
};

TEST(FindArtifact, PrefersTheWantedFormatAndFallsBackInArrayOrder) {
  // In the case-sensitive row u1 to u3 each miss on os, product or arch, while u4 differs only in
  // its format, DEB against deb, so it is taken as the fall-back.
  const ChoiceCase cases[] = {
      {"empty list", {}, std::nullopt},
      {"exact match", {artifact("quarn-app", "linux", "x64", "deb", "u1")}, "u1"},
      {"the wanted format wins over an earlier other format",
       {artifact("quarn-app", "linux", "x64", "rpm", "u1"), artifact("quarn-app", "linux", "x64", "deb", "u2")},
       "u2"},
      {"without the wanted format the first fitting one is taken",
       {artifact("quarn-app", "linux", "x64", "rpm", "u1"), artifact("quarn-app", "linux", "x64", "tar", "u2")},
       "u1"},
      {"an artifact without a format is a fall-back too",
       {artifact("quarn-app", "linux", "x64", std::nullopt, "u1"),
        artifact("quarn-app", "linux", "x64", "rpm", "u2")},
       "u1"},
      {"the first of two in the wanted format",
       {artifact("quarn-app", "linux", "x64", "deb", "u1"), artifact("quarn-app", "linux", "x64", "deb", "u2")},
       "u1"},
      {"comparisons are case-sensitive",
       {artifact("quarn-app", "Linux", "x64", "deb", "u1"), artifact("Quarn-app", "linux", "x64", "deb", "u2"),
        artifact("quarn-app", "linux", "X64", "deb", "u3"), artifact("quarn-app", "linux", "x64", "DEB", "u4")},
       "u4"},
      {"no trimming", {artifact("quarn-app ", "linux", "x64", "deb", "u1"), artifact("quarn-app", " linux", "x64", "deb", "u2")},
       std::nullopt},
      {"another arch, os or product never fits",
       {artifact("quarn-app", "linux", "arm64", "deb", "u1"), artifact("quarn-app", "windows", "x64", "nsis", "u2"),
        artifact("quarn-node", "linux", "x64", "deb", "u3")},
       std::nullopt},
  };
  for (const auto& c : cases) {
    const Artifact* chosen = find_artifact(c.artifacts, kWanted);
    // Both sides must agree on whether anything fits before either is dereferenced; a mismatch
    // ends the whole test, not just this case.
    ASSERT_EQ(chosen != nullptr, c.chosen_url.has_value()) << c.what;
    if (chosen) {
      EXPECT_EQ(chosen->url, *c.chosen_url) << c.what;
    }
  }
}

TEST(FindArtifact, ThisBuildAsksForItsOwnPlatformsDebianPackage) {
  const WantedArtifact wanted = this_build();
  EXPECT_EQ(wanted.product, "quarn-app");
  EXPECT_EQ(wanted.os, "linux");
  EXPECT_EQ(wanted.format, "deb");
#if defined(__x86_64__)
  EXPECT_EQ(wanted.arch, "x64");
#elif defined(__aarch64__)
  EXPECT_EQ(wanted.arch, "arm64");
#endif
}

}  // namespace
}  // namespace quarn::update
