// The web panes' memory bound: its size for a machine, the settings WebKit
// is given for it, and what a pane says when its process ends.
#include <gtest/gtest.h>

#include "shell/pane_ending.h"
#include "shell/pane_memory.h"

namespace quarn::shell {
namespace {

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

TEST(PaneMemory, TheBoundIsAQuarterOfTheMachineWithinItsFloorAndCeilingUnlessATestSetsIt) {
  struct Case {
    const char* what;
    std::uint64_t machine;
    // No value and an empty one end alike, in the bound worked out from the machine.
    std::optional<std::string_view> test;
    std::uint64_t mb;
  };
  // A quarter of 8 GiB is 2048 MB. A quarter of 2 GiB is 512 MB, which is raised to the floor, and
  // a quarter of 64 GiB is 16384 MB, which is cut to the ceiling. A machine size of 0 means
  // unknown and gives the ceiling, not the floor. A test's number skips the clamp but must be at
  // least 64 and digits throughout, otherwise the machine decides.
  const Case cases[] = {
      {"8 GiB", 8 * kGiB, std::nullopt, 2048},
      {"2 GiB: the floor", 2 * kGiB, std::nullopt, kPaneMemoryFloorMb},
      {"64 GiB: the ceiling", 64 * kGiB, std::nullopt, kPaneMemoryCeilingMb},
      {"unknown", 0, std::nullopt, kPaneMemoryCeilingMb},
      {"a test's", 8 * kGiB, "300", 300},
      {"a test's, below the floor", 64 * kGiB, "64", 64},
      {"too small for a test", 8 * kGiB, "63", 2048},
      {"not a number", 8 * kGiB, "300MB", 2048},
      {"empty", 8 * kGiB, "", 2048},
      {"negative", 8 * kGiB, "-300", 2048},
  };
  for (const auto& c : cases) EXPECT_EQ(pane_memory_limit_mb(c.machine, c.test), c.mb) << c.what;
}

TEST(PaneMemory, TheEngineFreesFromHalfTheBoundAndEndsAProcessPastIt) {
  MemoryPressureSettings settings = pane_memory_settings(2048);
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(webkit_memory_pressure_settings_get_memory_limit(settings.get()), 2048u);
  // WebKit takes thresholds as fractions of the limit: with 2048 MB, conservative freeing starts
  // at 1024 MB, strict freeing at 1536 MB, and the process is ended at 2048 MB. The poll interval
  // is in seconds.
  EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_conservative_threshold(settings.get()), 0.5);
  EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_strict_threshold(settings.get()), 0.75);
  EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_kill_threshold(settings.get()), 1.0);
  EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_poll_interval(settings.get()), 0.5);
}

TEST(PaneMemory, APaneSaysWhyItsProcessEndedUnlessTheShellEndedIt) {
  EXPECT_EQ(pane_end_text(WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT, 2048),
            "the page used more than the 2048 MB a web pane may use, so it was ended; reload to open it again");
  EXPECT_EQ(pane_end_text(WEBKIT_WEB_PROCESS_CRASHED, 2048), "the page's web process crashed; reload to open it again");
  // No text at all, so a caller can tell a deliberate end from one the user should read about.
  EXPECT_EQ(pane_end_text(WEBKIT_WEB_PROCESS_TERMINATED_BY_API, 2048), std::nullopt);
}

}  // namespace
}  // namespace quarn::shell
