#pragma once
// The terminal and statistics commands as the page calls them: each one's
// declaration (name, where it runs, states, argument record, body). The
// decoded values go on to the operations of app/terminals/terminal_ops.h.

#include <span>

#include "app/command_decl.h"
#include "app/command_env.h"

namespace quarn::app {

std::span<const CommandRow> terminal_commands();

}  // namespace quarn::app
