#include "platform/foreground_program.h"

#include <string>

#include "platform/files.h"
#include "platform/process_table.h"

namespace quarn::platform {

std::optional<std::string> group_program(std::uint32_t group, std::uint32_t shell_pid) {
  if (group == 0 || group == shell_pid) return std::nullopt;
  // A group whose leader has ended has no name to give.
  auto comm = read_whole_file("/proc/" + std::to_string(group) + "/comm");
  if (!comm) return std::nullopt;
  std::string name = std::move(*comm);
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> foreground_program(std::uint32_t shell_pid) {
  auto line = read_whole_file("/proc/" + std::to_string(shell_pid) + "/stat");
  if (!line) return std::nullopt;
  auto stat = parse_proc_stat(*line);
  if (!stat || stat->terminal_group <= 0) return std::nullopt;
  return group_program(static_cast<std::uint32_t>(stat->terminal_group), shell_pid);
}

}  // namespace quarn::platform
