// The shell's plugins in one table: each registers its operations by their
// page names ("plugin:<area>|<operation>"), and the permission test reads
// what the table registers.

#include <array>
#include <string_view>

#include "shell/shell_core.h"

namespace quarn::shell {
namespace {

struct Plugin {
  std::string_view area;
  void (*install)(ShellCore&);
};

constexpr std::array kPlugins = {
    Plugin{"window", register_window_plugins},     Plugin{"app", register_app_plugins},
    Plugin{"dialog", register_dialog_plugins},     Plugin{"clipboard", register_clipboard_plugins},
    Plugin{"opener", register_opener_plugins},     Plugin{"fs", register_fs_plugins},
};

}  // namespace

void register_plugins(ShellCore& core) {
  for (const Plugin& plugin : kPlugins) plugin.install(core);
}

}  // namespace quarn::shell
