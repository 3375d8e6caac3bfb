/*
 * Fills in the icon and assets; identity and window keep their defaults.
 */
#include "shell/app_context.h"

namespace quarn::shell {

AppContext generate_context(AssetTable assets) {
  AppContext context;
  context.icon = default_window_icon();
  context.assets = assets;
  return context;
}

}  // namespace quarn::shell
