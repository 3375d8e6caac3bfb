/*
 * Checks how the app's menu bar is arranged from a default one, and which item ids are turned into
 * events for the page. Small bars built by hand go through arrange_app_menu, and the order of
 * their titles and the content of Help are compared.
 */
#include <gtest/gtest.h>

#include "shell/menu_model.h"

namespace quarn::shell {
namespace {

// Each id doubles as its item's text.
MenuEntry sub(std::string text, std::vector<std::string> ids) {
  std::vector<MenuItem> items;
  for (auto& id : ids) items.push_back({id, id, {}, false});
  return {std::move(text), std::move(items), {}};
}

std::vector<std::string> texts(const MenuBarModel& m) {
  std::vector<std::string> out;
  for (const auto& e : m) out.push_back(e.text);
  return out;
}

TEST(AppMenu, OwnFileComesFirstAndHelpHoldsOnlyAbout) {
  MenuBarModel menu = arrange_app_menu(default_app_menu());
  EXPECT_EQ(texts(menu), (std::vector<std::string>{"File", "Edit", "View", "Window", "Help"}));
  const auto& file = *menu[0].submenu;
  ASSERT_EQ(file.size(), 5u);
  EXPECT_EQ(file[0].id, "add_project");
  EXPECT_EQ(file[0].text, "Add Project\u2026");
  EXPECT_EQ(file[0].accelerator, "CmdOrCtrl+N");
  EXPECT_TRUE(file[1].separator);
  EXPECT_EQ(file[2].id, "settings");
  EXPECT_EQ(file[2].accelerator, "CmdOrCtrl+,");
  EXPECT_TRUE(file[3].separator);
  EXPECT_EQ(file[4].id, "quit");
  EXPECT_EQ(file[4].accelerator, "CmdOrCtrl+Q");
  ASSERT_EQ(menu[4].submenu->size(), 1u);
  EXPECT_EQ((*menu[4].submenu)[0].id, "about");
  EXPECT_TRUE((*menu[4].submenu)[0].accelerator.empty());
}

TEST(AppMenu, ArrangesAnyDefaultMenu) {
  // File is moved or added to the front. An existing Help keeps its place and has its items
  // replaced, as in the second case, where it stays before Tools; a missing one is added at the
  // end.
  struct Case {
    MenuBarModel in;
    std::vector<std::string> out;
  } cases[] = {
      {{sub("Edit", {"x"})}, {"File", "Edit", "Help"}},
      {{sub("Edit", {}), sub("File", {"a", "b"}), sub("Help", {"h1", "h2", "h3"}), sub("Tools", {})},
       {"File", "Edit", "Help", "Tools"}},
      // Names that differ in case or by a character are other submenus.
      {{sub("file", {}), sub("Help ", {"h"}), sub("HELP", {})}, {"File", "file", "Help ", "HELP", "Help"}},
      // A plain item named File is not a submenu.
      {{MenuEntry{"File", std::nullopt, "plain"}}, {"File", "File", "Help"}},
  };
  for (auto& c : cases) {
    MenuBarModel out = arrange_app_menu(c.in);
    EXPECT_EQ(texts(out), c.out);
    int files = 0;
    // Only submenus count, so the plain File item in the last case does not.
    for (auto& e : out) files += e.submenu && e.text == "File";
    EXPECT_EQ(files, 1);
    int help = find_help_submenu(out);
    // A negative index means no Help was found and must not reach the lookups below.
    ASSERT_GE(help, 0);
    ASSERT_EQ(out[help].submenu->size(), 1u);
    EXPECT_EQ((*out[help].submenu)[0].id, "about");
  }
}

TEST(AppMenu, OnlyTheOwnItemsForwardEvents) {
  EXPECT_EQ(menu_event_for("quit"), "menu:quit");
  EXPECT_EQ(menu_event_for("about"), "menu:about");
  EXPECT_EQ(menu_event_for("settings"), "menu:settings");
  EXPECT_EQ(menu_event_for("add_project"), "menu:add-project");
  // Ids match exactly: "add-project" is spelled as in the event, not as the id.
  for (std::string_view id : {"Quit", "copy", "close_window", "", "add-project"}) {
    EXPECT_FALSE(menu_event_for(id)) << id;
  }
}

}  // namespace
}  // namespace quarn::shell
