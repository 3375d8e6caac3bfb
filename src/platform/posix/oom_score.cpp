/*
 * Finds this process's children by program name and raises a process's OOM score, all through
 * files in /proc. The child scan reads the stat line of each numbered directory for parent and
 * name, and passes over a process that ends meanwhile. The scan and the raising both assert that
 * they run off the main thread, while reading a score does not.
 */
#include "platform/oom_score.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/main_thread.h"
#include "platform/process_table.h"

namespace quarn::platform {
namespace {

// The kernel keeps this many characters of a command's name.
constexpr std::size_t kCommandNameLength = 15;

std::filesystem::path proc_file(std::uint32_t pid, const char* name) {
  return std::filesystem::path("/proc") / std::to_string(pid) / name;
}

std::optional<std::string> first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<std::uint32_t> pid_named(const std::string& name) {
  std::uint32_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return pid;
}

}  // namespace

std::optional<std::string_view> stat_command_name(std::string_view line) {
  const auto open = line.find('(');
  // The name may hold parentheses itself, so the last one closes it: "7 (a (b)) S 1" gives "a
  // (b)".
  const auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  return line.substr(open + 1, close - open - 1);
}

std::vector<std::uint32_t> children_running(std::string_view program) {
  assert_off_main_thread();
  // Cut as the kernel cuts names, or a longer one would never match: "a-rather-long-name" is
  // looked for as "a-rather-long-n". Programs that share these characters cannot be told apart.
  const std::string_view wanted = program.substr(0, kCommandNameLength);
  const auto self = static_cast<std::uint32_t>(::getpid());
  std::vector<std::uint32_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    auto pid = pid_named(entry.path().filename().string());
    if (!pid) continue;
    auto line = first_line(proc_file(*pid, "stat"));
    if (!line) continue;  // it ended meanwhile
    auto stat = parse_proc_stat(*line);
    if (stat && stat->parent_pid == self && stat_command_name(*line) == wanted) found.push_back(*pid);
  }
  return found;
}

std::optional<int> oom_score_adjustment(std::uint32_t pid) {
  auto line = first_line(proc_file(pid, "oom_score_adj"));
  if (!line) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(line->data(), line->data() + line->size(), value);
  // The line has to be the number alone; a minus sign is accepted, so "-500" parses.
  if (ec != std::errc() || end != line->data() + line->size()) return std::nullopt;
  return value;
}

bool raise_oom_score(std::uint32_t pid, int score) {
  assert_off_main_thread();
  auto now = oom_score_adjustment(pid);
  // The score only goes up: with 300 in place, asking for 200 writes nothing and returns false, as
  // does a score that cannot be read.
  if (!now || *now >= score) return false;
  std::ofstream out(proc_file(pid, "oom_score_adj"));
  out << score;
  // The number sits in the stream's buffer until now, so a refusal by the kernel shows only after
  // the flush.
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace quarn::platform
