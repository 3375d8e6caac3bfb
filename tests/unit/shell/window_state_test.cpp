/*
 * Takes window geometry on a round trip through a JSON file that holds one entry per window name,
 * and checks where that file lives. Content that cannot be used must read as no saved state, and a
 * save must still succeed over it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "shell/window_state.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quarn::shell {
namespace {

TEST(WindowState, SavesAndRestoresEachWindowApart) {
  quarn::test::TempDir dir;
  // Nothing here creates cfg, so the first save has to make the folder.
  auto file = dir.path() / "cfg" / ".window-state.json";
  WindowGeometry g{12, -40, true, 900, 700, true, false, false};
  ASSERT_TRUE(save_window_state(file, "main", g).ok());
  // Goes into the same file second: the entry for main must survive it, which the next load
  // proves.
  ASSERT_TRUE(save_window_state(file, "other", WindowGeometry{0, 0, false, 300, 200}).ok());
  auto back = load_window_state(file, "main");
  ASSERT_TRUE(back);
  EXPECT_EQ(std::tuple(back->x, back->y, back->has_position, back->width, back->height, back->maximized,
                       back->fullscreen, back->decorated),
            std::tuple(12, -40, true, 900, 700, true, false, false));
  auto other = load_window_state(file, "other");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_position);
  EXPECT_FALSE(load_window_state(file, "third"));
}

TEST(WindowState, ADamagedFileIsIgnoredAndReplaced) {
  quarn::test::TempDir dir;
  auto file = dir.path() / ".window-state.json";
  for (std::string text : {"{", "[1,2]", "{\"main\":{\"width\":0,\"height\":5}}",
                           "{\"main\":{\"width\":\"800\",\"height\":600}}", "{\"main\":7}"}) {
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the load reads it.
    std::ofstream(file) << text;
    EXPECT_FALSE(load_window_state(file, "main")) << text;
  }
  ASSERT_TRUE(save_window_state(file, "main", WindowGeometry{1, 2, true, 800, 600}).ok());
  EXPECT_TRUE(load_window_state(file, "main"));
}

TEST(WindowState, LivesInTheConfigFolderOfTheIdentifier) {
  quarn::test::TempDir dir;
  quarn::test::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", dir.path().string());
  EXPECT_EQ(*window_state_path("id.x"), dir.path() / "id.x" / ".window-state.json");
  // A relative XDG_CONFIG_HOME does not count, so the path falls back to .config under HOME.
  env.set("XDG_CONFIG_HOME", "relative/dir");
  env.set("HOME", dir.path().string());
  EXPECT_EQ(*window_state_path("id.x"), dir.path() / ".config" / "id.x" / ".window-state.json");
}

}  // namespace
}  // namespace quarn::shell
