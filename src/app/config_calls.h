#pragma once
// The configuration commands as the page calls them: one declaration for
// each row of the configuration's own table (src/config), which holds its
// name, argument record and body; here each takes the manager state and runs
// in the configuration's line.

#include <span>

#include "app/command_decl.h"

namespace quarn::app {

std::span<const CommandRow> configuration_commands();

}  // namespace quarn::app
