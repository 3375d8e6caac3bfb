#pragma once
// The page's commands: every declaration, gathered from the families. The
// dispatcher looks a name up here; nothing else knows the list.

#include <span>
#include <string_view>

#include "app/command_decl.h"

namespace quarn::app {

// Every command once, family by family.
std::span<const CommandRow> command_rows();

// Exact, case-sensitive; null for any other name. Allocates nothing.
const CommandRow* find_command(std::string_view name);

}  // namespace quarn::app
