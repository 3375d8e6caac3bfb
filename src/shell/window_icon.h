#pragma once
// The product mark as the default icon of the shell's windows: 32 x 32
// pixels, 8-bit RGBA rows without padding, not premultiplied.

#include <cstdint>
#include <span>

namespace quarn::shell {

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
};

WindowIcon default_window_icon();

}  // namespace quarn::shell
