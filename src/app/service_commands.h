#pragma once
// The daemon, node, update and web-pane commands as the page
// calls them: each one's declaration, whose body hands over to the layer
// that owns the work.

#include <span>

#include "app/command_decl.h"
#include "app/command_env.h"

namespace quarn::app {

inline constexpr std::string_view kUpdateTaskFailed = "update check task failed: ";

// A web pane's command with its arguments decoded: the fields its name uses.
struct WebViewCall {
  std::string name;
  std::string label;
  std::string url;                             // create, navigate
  double x = 0, y = 0, width = 0, height = 0;  // create, bounds
  bool visible = false;                        // visible
};

// The daemon, update and identity commands.
std::span<const CommandRow> service_commands();
// The web panes belong to the window shell; their arguments decode here, once.
std::span<const CommandRow> web_view_commands();

}  // namespace quarn::app
