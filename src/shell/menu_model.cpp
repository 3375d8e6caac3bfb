/*
 * Builds the application menu as plain data and maps item ids to page events. The menu bar code
 * passes the default menu through arrange_app_menu, which puts in the shell's own "File" and
 * "Help" contents, and makes widgets of the result. On a click it asks menu_event_for: an id with
 * an event goes to the page, another is carried out by the shell. The ids are the link between
 * these steps, so one changed here must change there too.
 */
#include "shell/menu_model.h"

namespace quarn::shell {

namespace {

MenuItem item(std::string id, std::string text, std::string accel = {}) {
  return {std::move(id), std::move(text), std::move(accel), false};
}
MenuItem separator() { return {{}, {}, {}, true}; }

// A plain top-level item with the same text is passed over, so a caller may use `submenu` at the
// returned index.
int find_submenu(const MenuBarModel& items, std::string_view text) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].submenu && items[i].text == text) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

MenuBarModel default_app_menu() {
  // No accelerators on the editing items: GTK would take Ctrl+C and Ctrl+V
  // from the page's terminals before they see them.
  return {
      {"File", std::vector<MenuItem>{item("close_window", "Close Window")}, {}},
      {"Edit",
       std::vector<MenuItem>{item("undo", "Undo"), item("redo", "Redo"), separator(), item("cut", "Cut"),
                             item("copy", "Copy"), item("paste", "Paste"), separator(),
                             item("select_all", "Select All")},
       {}},
      {"View", std::vector<MenuItem>{item("fullscreen", "Toggle Full Screen")}, {}},
      {"Window", std::vector<MenuItem>{item("minimize", "Minimize"), item("maximize", "Maximize")}, {}},
      {"Help", std::vector<MenuItem>{}, {}},
  };
}

int find_file_submenu(const MenuBarModel& items) { return find_submenu(items, "File"); }
int find_help_submenu(const MenuBarModel& items) { return find_submenu(items, "Help"); }

MenuBarModel arrange_app_menu(MenuBarModel menu) {
  MenuEntry file{"File",
                 std::vector<MenuItem>{item("add_project", "Add Project\u2026", "CmdOrCtrl+N"), separator(),
                                       item("settings", "Settings", "CmdOrCtrl+,"), separator(),
                                       item("quit", "Quit", "CmdOrCtrl+Q")},
                 {}};
  // The old "File" goes before the new one comes in; the other way round the search would find and
  // erase the new one.
  if (int at = find_file_submenu(menu); at >= 0) menu.erase(menu.begin() + at);
  menu.insert(menu.begin(), std::move(file));
  MenuItem about = item("about", "About");
  // Searched after the insertion, so the index already counts the new "File": 4 with the default
  // menu.
  if (int at = find_help_submenu(menu); at >= 0) {
    menu[at].submenu->clear();
    menu[at].submenu->push_back(std::move(about));
  } else {
    menu.push_back({"Help", std::vector<MenuItem>{std::move(about)}, {}});
  }
  return menu;
}

std::optional<std::string> menu_event_for(std::string_view id) {
  if (id == "quit") return "menu:quit";
  if (id == "about") return "menu:about";
  if (id == "settings") return "menu:settings";
  if (id == "add_project") return "menu:add-project";
  return std::nullopt;
}

}  // namespace quarn::shell
