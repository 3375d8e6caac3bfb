/*
 * Names the program in front on a shell's terminal by reading /proc. The shell's stat line gives
 * the terminal's foreground process group. That group id is tried as a pid first, since a group
 * leader's pid equals the group's id, and a scan of the whole process list follows only when this
 * gives no name. Nothing is kept between calls, and a process that ends midway simply yields no
 * name.
 */
#include "platform/foreground_program.h"

#include <charconv>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "platform/process_table.h"

namespace quarn::platform {
namespace {

std::optional<std::string> program_name(std::uint32_t pid) {
  auto comm = read_whole_file("/proc/" + std::to_string(pid) + "/comm");
  if (!comm) return std::nullopt;
  std::string name = std::move(*comm);
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  if (name.empty()) return std::nullopt;
  return name;
}

// A group whose leader has ended (the first program of a pipeline, a
// program that started another and left) goes on in its other members: the
// one that started first names it.
std::optional<std::string> member_program(std::uint32_t group) {
  std::optional<std::pair<std::uint64_t, std::uint32_t>> first;  // start, pid
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    std::uint32_t pid = 0;
    auto [tail, parse_error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole entry name has to be a number: "1234" is a pid, while "self" and "12ab" are passed
    // over.
    if (parse_error != std::errc() || tail != name.data() + name.size()) continue;
    auto line = read_whole_file(it->path() / "stat");
    if (!line) continue;  // ended meanwhile
    auto stat = parse_proc_stat(*line);
    if (!stat || stat->process_group != group) continue;
    // Start ticks compare first and the pid breaks a tie, so (500, 90) wins over (500, 120) in
    // whatever order /proc lists them.
    const std::pair<std::uint64_t, std::uint32_t> key{stat->start_ticks, pid};
    if (!first || key < *first) first = key;
  }
  if (!first) return std::nullopt;
  return program_name(first->second);
}

}  // namespace

std::optional<std::string> group_program(std::uint32_t group, std::uint32_t shell_pid) {
  if (group == 0 || group == shell_pid) return std::nullopt;
  if (auto leader = program_name(group)) return leader;
  return member_program(group);
}

std::optional<std::string> foreground_program(std::uint32_t shell_pid) {
  auto line = read_whole_file("/proc/" + std::to_string(shell_pid) + "/stat");
  if (!line) return std::nullopt;
  auto stat = parse_proc_stat(*line);
  // Tested before the cast below, which would turn a negative group, as for a shell without a
  // terminal, into a huge unsigned one.
  if (!stat || stat->terminal_group <= 0) return std::nullopt;
  return group_program(static_cast<std::uint32_t>(stat->terminal_group), shell_pid);
}

}  // namespace quarn::platform
