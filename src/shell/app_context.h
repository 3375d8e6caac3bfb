#pragma once
// The starting value of the window shell: the application's identity, its
// one window, and the page's files. Built once, read-only afterwards.

#include <cstdint>
#include <string_view>

#include "shell/asset_table.h"
#include "shell/window_icon.h"

namespace quarn::shell {

struct AppIdentity {
  std::string_view product = "Quarn";
  std::string_view identifier = "net.pellmoor.quarnvarnhold";
  std::string_view version = "0.1.31";
  std::string_view executable = "quarn";
};

struct Rgba {
  std::uint8_t r, g, b, a;
};

struct WindowConfig {
  std::string_view label = "main";
  std::string_view url = "quarn://app/index.html";
  std::string_view title = "Quarn";
  int width = 800;
  int height = 600;
  int min_width = 680;
  int min_height = 480;
  bool visible = false;  // the page shows the window once it has loaded
  bool decorations = true;
  bool resizable = true;
  Rgba background{6, 8, 13, 255};
  bool drag_drop_by_shell = true;
};

struct AppContext {
  AppIdentity identity;
  WindowConfig window;
  WindowIcon icon;
  AssetTable assets;
};

// Takes the asset table the start-up hands in.
AppContext generate_context(AssetTable assets);

// The scheme that serves the page and carries every command.
inline constexpr std::string_view kAppScheme = "quarn";
inline constexpr std::string_view kAppOrigin = "quarn://app";

}  // namespace quarn::shell
