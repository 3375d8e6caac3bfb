#pragma once
// A web pane's command with its arguments decoded: the fields its name uses.

#include <string>

namespace quarn::shell {

struct WebViewCall {
  std::string name;  // "webview_create", "webview_navigate", ...
  std::string label;
  std::string url;                                 // create, navigate
  double x = 0, y = 0, width = 0, height = 0;      // create, bounds
  bool visible = false;                            // visible
};

}  // namespace quarn::shell
