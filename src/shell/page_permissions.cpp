/*
 * Decides whether a window's command may run, whether a path is accepted and whether a URL may be
 * opened, and trims the query of mailto URLs. Commands are looked up in a constant table whose
 * order and length are checked at compile time. The three checks return an empty Status on a pass
 * and otherwise a failure that quotes the refused input. Nothing here keeps mutable state and none
 * of the checks calls another, so a caller that needs several must call each itself.
 */
#include "shell/page_permissions.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/hex_digit.h"

namespace quarn::shell {

namespace {

// Sorted, so a lookup is a binary search.
constexpr auto kAllowed = std::to_array<std::string_view>({
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:clipboard-manager|read_image",
    "plugin:clipboard-manager|read_text",
    "plugin:clipboard-manager|write_text",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:fs|copy_chunk",
    "plugin:fs|copy_file",
    "plugin:fs|copy_open",
    "plugin:fs|copy_place",
    "plugin:fs|fstat",
    "plugin:fs|mkdir",
    "plugin:fs|open",
    "plugin:fs|read",
    "plugin:fs|read_dir",
    "plugin:fs|read_file",
    "plugin:fs|remove",
    "plugin:fs|rename",
    "plugin:fs|seek",
    "plugin:fs|stat",
    "plugin:fs|truncate",
    "plugin:fs|unwatch",
    "plugin:fs|watch",
    "plugin:fs|write",
    "plugin:fs|write_file",
    "plugin:fs|write_text_file",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window-state|filename",
    "plugin:window-state|restore_state",
    "plugin:window-state|save_window_state",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|destroy",
    "plugin:window|get_all_windows",
    "plugin:window|hide",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|set_focus",
    "plugin:window|show",
    "plugin:window|theme",
    "plugin:window|title",
});

// The array takes its length from its initializer, so an entry added or lost by accident would
// otherwise pass unnoticed; a deliberate change to the list must change this number too.
static_assert(kAllowed.size() == 127);

// The comparison is strict, so a duplicate fails as well as a misplaced entry. Order goes by byte
// value: "plugin:window-state|filename" precedes "plugin:window|activity_name" because '-' is 45
// and '|' is 124.
constexpr bool sorted() {
  for (std::size_t i = 1; i < kAllowed.size(); ++i) {
    if (!(kAllowed[i - 1] < kAllowed[i])) return false;
  }
  return true;
}
static_assert(sorted(), "the permission list must stay sorted");

}  // namespace

// The span points into the constant table, which lives as long as the program, so a caller may
// keep it.
std::span<const std::string_view> permitted_operations() { return kAllowed; }

// The refusal reads the same whichever of the three conditions failed: it names the operation, not
// the cause.
Status check_permission(std::string_view operation, std::string_view window_label, bool local_content) {
  // Matches the whole name, case included; in an unsorted table this search could miss a listed
  // entry.
  bool listed = std::binary_search(kAllowed.begin(), kAllowed.end(), operation);
  if (listed && window_label == kMainWindowLabel && local_content) return {};
  return fail("Command " + std::string(operation) + " not allowed by ACL");
}

// Emptiness is tested first because front() on an empty view is undefined; empty and relative
// paths are both refused.
Status check_fs_scope(std::string_view path) {
  // "/" and "/**" admit every absolute path; nothing is denied.
  if (!path.empty() && path.front() == '/') return {};
  return fail("forbidden path: " + std::string(path));
}

// Keeps just the query fields named in the list below, in their order and with repeats; a URL of
// another scheme or without '?' comes back unchanged. "mailto:x?attach=f&Subject=Hi&cc=y" becomes
// "mailto:x?Subject=Hi&cc=y".
std::string opener_address(std::string_view url) {
  constexpr std::string_view kMailto = "mailto:";
  std::string lower;
  for (char c : url) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  std::size_t query = url.find('?');
  if (!lower.starts_with(kMailto) || query == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, query));
  // Written only together with a kept field, so when no field is kept the '?' goes too.
  char separator = '?';
  std::size_t start = query + 1;
  // An empty last field starts at url.size(), which substr still accepts; beyond that it would
  // throw. The last field ends at url.size(), so start then passes it and the loop stops.
  while (start <= url.size()) {
    std::size_t end = std::min(url.find('&', start), url.size());
    std::string_view field = url.substr(start, end - start);
    // The field's name, percent-escapes undone and lower-cased, so that
    // "%41ttach" is "attach" too.
    std::string name;
    std::string_view raw = field.substr(0, field.find('='));
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // Both digits must lie within the name. -1 means no escape, and the '%' then stays as an
      // ordinary character.
      int hi = raw[i] == '%' && i + 2 < raw.size() ? hex_digit_value(raw[i + 1]) : -1;
      int lo = hi >= 0 ? hex_digit_value(raw[i + 2]) : -1;
      char c = raw[i];
      // For "%41", 4 * 16 + 1 is 65, 'A', which is lower-cased below. Names are decoded once:
      // "%2541" gives "%41".
      if (lo >= 0) {
        c = static_cast<char>(hi * 16 + lo);
        i += 2;
      }
      name.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    }
    for (std::string_view kept : {"to", "cc", "bcc", "subject", "body", "in-reply-to"}) {
      if (name == kept) {
        out += separator;
        // Copied as written, since the decoded name serves the comparison alone; an escaped '&' in
        // a value stays escaped.
        out += field;
        separator = '&';
        break;
      }
    }
    start = end + 1;
  }
  return out;
}

Status check_opener_scope(std::string_view url) {
  std::string lower;
  for (char c : url.substr(0, std::min<std::size_t>(url.size(), 8))) {
    lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  }
  std::string_view u = lower;
  if (u.starts_with("http://") || u.starts_with("https://") || u.starts_with("mailto:")) return {};
  return fail("Not allowed to open url " + std::string(url));
}

}  // namespace quarn::shell
