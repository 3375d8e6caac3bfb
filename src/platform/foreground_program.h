#pragma once
// What a terminal runs in its foreground: the name of the leader of the
// terminal's foreground process group, when that group is not the shell's
// own (the shell waiting at its prompt runs nothing). A group whose leader
// has ended is named by its earliest started member still there.

#include <cstdint>
#include <optional>
#include <string>

namespace quarn::platform {

// From the foreground group a terminal's master reports.
std::optional<std::string> group_program(std::uint32_t group, std::uint32_t shell_pid);

// From the shell alone: its stat line names the foreground group of the
// terminal it controls.
std::optional<std::string> foreground_program(std::uint32_t shell_pid);

}  // namespace quarn::platform
