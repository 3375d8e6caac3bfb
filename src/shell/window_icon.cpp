#include "shell/window_icon.h"

namespace quarn::shell {

namespace {

constexpr int kSide = 32;
// Rendered from icon/mark.svg by icon/render_icon.py.
constexpr std::uint8_t kPixels[] = {
#include "shell/icon/window_icon_rgba.inc"
};
static_assert(sizeof kPixels == kSide * kSide * 4);

}  // namespace

WindowIcon default_window_icon() { return {kSide, kSide, kPixels}; }

}  // namespace quarn::shell
