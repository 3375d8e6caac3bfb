// The menu model made into a GTK menu bar with accelerators; the own items
// forward their clicks to the page as events.

#include "shell/g_owned.h"
#include "shell/menu_model.h"
#include "shell/shell_core.h"

namespace quarn::shell {

namespace {

// Carries out the items that have no page event. An id that matches nothing here is ignored.
void run_default_item(ShellCore& core, std::string_view id) {
  if (id == "close_window") {
    // Closing this way raises delete-event, so on_delete still gives the page its say; destroying
    // the window would skip that.
    gtk_window_close(core.window);
  } else if (id == "fullscreen") {
    // GTK 3 has no getter for fullscreen, so the flag that on_window_state keeps decides; for
    // maximised the window can be asked.
    if (core.geometry.fullscreen) {
      gtk_window_unfullscreen(core.window);
    } else {
      gtk_window_fullscreen(core.window);
    }
  } else if (id == "minimize") {
    gtk_window_iconify(core.window);
  } else if (id == "maximize") {
    if (gtk_window_is_maximized(core.window)) {
      gtk_window_unmaximize(core.window);
    } else {
      gtk_window_maximize(core.window);
    }
  } else if (core.main_view != nullptr) {
    const char* command = id == "undo"         ? WEBKIT_EDITING_COMMAND_UNDO
                          : id == "redo"       ? WEBKIT_EDITING_COMMAND_REDO
                          : id == "cut"        ? WEBKIT_EDITING_COMMAND_CUT
                          : id == "copy"       ? WEBKIT_EDITING_COMMAND_COPY
                          : id == "paste"      ? WEBKIT_EDITING_COMMAND_PASTE
                          : id == "select_all" ? WEBKIT_EDITING_COMMAND_SELECT_ALL
                                               : nullptr;
    if (command != nullptr) webkit_web_view_execute_editing_command(core.main_view, command);
  }
}

// The page's events come first: "quit" becomes menu:quit and the page acts on it, while "copy" has
// no event and runs as an editing command on the view.
void activate(ShellCore& core, std::string_view id) {
  if (auto event = menu_event_for(id)) {
    core.outbox->emit(*event, nullptr);
  } else {
    run_default_item(core, id);
  }
}

// "CmdOrCtrl+N" loses its prefix, "N" becomes "n", and the item answers to Control with that key.
// Another prefix or an unknown key is an error.
Status add_accelerator(GtkWidget* widget, GtkAccelGroup* accel, const std::string& spec) {
  constexpr std::string_view kPrefix = "CmdOrCtrl+";
  if (!std::string_view(spec).starts_with(kPrefix)) return fail("unsupported accelerator " + spec);
  std::string key = spec.substr(kPrefix.size());
  for (char& c : key) c = g_ascii_tolower(c);
  // Key names are words for punctuation, so a bare "," would not be found by name. An unknown name
  // gives GDK_KEY_VoidSymbol.
  guint keyval = key == "," ? GDK_KEY_comma : gdk_keyval_from_name(key.c_str());
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return fail("unknown accelerator key " + key);
  gtk_widget_add_accelerator(widget, "activate", accel, keyval, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
  return {};
}

}  // namespace

Status build_app_menu(ShellCore& core, GtkWidget* menu_bar, GtkAccelGroup* accel) {
  // F10 belongs to the program in the terminal (htop and mc quit with it);
  // GTK would open the menu bar with it and steer the menu with the keys
  // typed after it. The menu's own accelerators stay.
  g_object_set(gtk_widget_get_settings(menu_bar), "gtk-menu-bar-accel", "", nullptr);
  // A local copy that ends with this function; the widgets must not point into it.
  MenuBarModel model = arrange_app_menu(default_app_menu());
  for (const MenuEntry& entry : model) {
    GtkWidget* top = gtk_menu_item_new_with_label(entry.text.c_str());
    if (entry.submenu) {
      GtkWidget* sub = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(sub), accel);
      for (const MenuItem& it : *entry.submenu) {
        GtkWidget* w = it.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(it.text.c_str());
        if (!it.separator) {
          // The id is copied because the model is gone when the item is clicked. The core is held
          // by reference and must outlive the menu.
          connect_owned<void(GtkMenuItem*)>(w, "activate",
                                            [&core, id = it.id](GtkMenuItem*) { activate(core, id); });
          // One bad accelerator ends the whole build, and create_main_window passes the error on.
          if (!it.accelerator.empty()) QUARN_TRY(add_accelerator(w, accel, it.accelerator));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(sub), w);
      }
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar), top);
  }
  return {};
}

}  // namespace quarn::shell
