#pragma once
// The application menu as data: the shell's default menu with the own
// "File" first and "Help" holding only "About". Kept apart from GTK so the
// arrangement can be checked on its own.

#include <optional>
#include <string>
#include <vector>

namespace quarn::shell {

struct MenuItem {
  std::string id;           // empty for a separator
  std::string text;
  std::string accelerator;  // "CmdOrCtrl+N" form; empty for none
  bool separator = false;
};

struct MenuEntry {
  // A submenu when `submenu` is set, else a plain top-level item.
  std::string text;
  std::optional<std::vector<MenuItem>> submenu;
  std::string id;
};

using MenuBarModel = std::vector<MenuEntry>;

// The shell's default application menu on this platform.
MenuBarModel default_app_menu();

// The first submenu whose text is exactly "File" / "Help", or -1.
int find_file_submenu(const MenuBarModel& items);
int find_help_submenu(const MenuBarModel& items);

// Applies the own items to a default menu.
MenuBarModel arrange_app_menu(MenuBarModel menu);

// The page event of an own item's id ("menu:quit", ...), or nothing.
std::optional<std::string> menu_event_for(std::string_view item_id);

}  // namespace quarn::shell
