#pragma once
// The window shell's own state file: size, position, maximised, decorations
// and full screen of each window by label, never visibility, so the page
// alone shows the window.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quarn::shell {

struct WindowGeometry {
  int x = 0, y = 0;
  bool has_position = false;
  int width = 0, height = 0;  // logical pixels; 0 while unknown
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
};

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

// "<config home>/<identifier>/.window-state.json"; the config home is
// XDG_CONFIG_HOME when absolute, else HOME/.config.
Result<std::filesystem::path> window_state_path(std::string_view identifier);

// The saved state of one window; nothing when the file or entry is missing
// or unreadable (a damaged file is ignored and rewritten on the next save).
std::optional<WindowGeometry> load_window_state(const std::filesystem::path& file, std::string_view label);

// Replaces that window's entry, keeping the others.
Status save_window_state(const std::filesystem::path& file, std::string_view label, const WindowGeometry& g);

}  // namespace quarn::shell
