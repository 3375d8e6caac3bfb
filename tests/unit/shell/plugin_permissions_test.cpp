// The shell's plugin operations as the plugin table registers them, and the
// list of operations the page may call: every registered operation is
// permitted, and every permitted one is registered or listed below as one no
// plugin here serves, with the reason.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell/page_permissions.h"
#include "shell/shell_core.h"

namespace quarn::shell {
namespace {

// Permitted operations no plugin here registers, by area or by whole name,
// and why; a call of one is answered "Command <name> not found".
constexpr const char* kNeverCalled = "the page never calls it; the list allows the whole core area";

const std::map<std::string, std::string>& unserved() {
  static const std::map<std::string, std::string> list = {
      {"plugin:image", "the page builds no native images; the clipboard plugin reads its own"},
      {"plugin:menu", "the window's menu is built by the shell itself, never by the page"},
      {"plugin:path", "the page joins and splits paths itself"},
      {"plugin:tray", "the application shows no tray icon"},
      {"plugin:webview", "the web panes are the application's own webview_* commands"},
      {"plugin:app|bundle_type", kNeverCalled},
      {"plugin:app|register_listener", kNeverCalled},
      {"plugin:app|remove_listener", kNeverCalled},
      {"plugin:app|shell_version", kNeverCalled},
      {"plugin:window|activity_name", kNeverCalled},
      {"plugin:window|available_monitors", kNeverCalled},
      {"plugin:window|current_monitor", kNeverCalled},
      {"plugin:window|cursor_position", kNeverCalled},
      {"plugin:window|get_all_windows", kNeverCalled},
      {"plugin:window|inner_position", kNeverCalled},
      {"plugin:window|is_always_on_top", kNeverCalled},
      {"plugin:window|is_closable", kNeverCalled},
      {"plugin:window|is_enabled", kNeverCalled},
      {"plugin:window|is_maximizable", kNeverCalled},
      {"plugin:window|is_minimizable", kNeverCalled},
      {"plugin:window|is_minimized", kNeverCalled},
      {"plugin:window|monitor_from_point", kNeverCalled},
      {"plugin:window|primary_monitor", kNeverCalled},
      {"plugin:window|scene_identifier", kNeverCalled},
      {"plugin:window|theme", kNeverCalled},
  };
  return list;
}

std::string area_of(const std::string& operation) {
  auto bar = operation.find('|');
  return bar == std::string::npos ? operation : operation.substr(0, bar);
}

// What does not hold between the registered operations, the permitted ones
// and the list of unserved ones; empty when all holds.
std::vector<std::string> mismatches(const std::set<std::string>& registered, const std::set<std::string>& permitted,
                                    const std::map<std::string, std::string>& unserved) {
  std::vector<std::string> out;
  auto listed = [&](const std::string& op) { return unserved.contains(op) || unserved.contains(area_of(op)); };
  for (const auto& op : registered) {
    if (!permitted.contains(op)) out.push_back(op + " is registered but the page may not call it");
    if (listed(op)) out.push_back(op + " is registered but listed as unserved");
  }
  for (const auto& op : permitted)
    if (!registered.contains(op) && !listed(op)) out.push_back(op + " is permitted but no plugin registers it");
  for (const auto& [name, why] : unserved)
    if (why.empty()) out.push_back(name + " is listed as unserved without a reason");
  return out;
}

TEST(PluginPermissions, AMismatchEitherWayIsReported) {
  const std::set<std::string> permitted{"plugin:a|x", "plugin:a|y", "plugin:tray|new"};
  const std::map<std::string, std::string> tray{{"plugin:tray", "no tray here"}};
  struct Case {
    std::set<std::string> registered;
    std::map<std::string, std::string> unserved;
    std::vector<std::string> faults;
  };
  const std::vector<Case> cases = {
      {{"plugin:a|x", "plugin:a|y"}, tray, {}},
      {{"plugin:a|x", "plugin:a|y", "plugin:a|xx"}, tray, {"plugin:a|xx is registered but the page may not call it"}},
      {{"plugin:a|x"}, tray, {"plugin:a|y is permitted but no plugin registers it"}},
      {{"plugin:a|x", "plugin:a|y", "plugin:tray|new"}, tray, {"plugin:tray|new is registered but listed as unserved"}},
      {{"plugin:a|x"}, {{"plugin:tray", "no tray here"}, {"plugin:a|y", ""}},
       {"plugin:a|y is listed as unserved without a reason"}},
  };
  for (const auto& c : cases) EXPECT_EQ(mismatches(c.registered, permitted, c.unserved), c.faults);
}

TEST(PluginPermissions, ThePluginTableAndThePermissionListAgree) {
  ShellCore core;
  core.outbox = std::make_unique<PageOutbox>([] {});
  register_plugins(core);
  std::set<std::string> registered;
  for (const auto& name : core.commands.names())
    if (name.starts_with("plugin:")) registered.insert(name);
  ASSERT_FALSE(registered.empty());
  std::set<std::string> permitted;
  for (std::string_view op : permitted_operations()) {
    permitted.insert(std::string(op));
    // The list a lookup reads is the list given out.
    EXPECT_TRUE(check_permission(op, kMainWindowLabel, true).ok()) << op;
  }
  for (const auto& fault : mismatches(registered, permitted, unserved())) ADD_FAILURE() << fault;
}

}  // namespace
}  // namespace quarn::shell
