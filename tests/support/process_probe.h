#pragma once
// Whether a process still runs (a zombie counts as gone), and what runs
// below it, read from /proc.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process_table.h"
#include "platform/process_tree.h"

namespace quarn::test {

inline bool process_running(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

// Whether every thread of `pid` has stopped: kill(SIGSTOP) returns before a
// thread running on another processor has taken the signal.
inline bool all_threads_stopped(std::uint32_t pid) {
  std::error_code ec;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    char state = line[close + 2];
    if (state != 'T' && state != 't') return false;
    any = true;
  }
  return any && !ec;
}

inline std::vector<std::uint32_t> descendants(std::uint32_t pid) {
  platform::ProcessTable table;
  table.refresh();
  return platform::descendants_of(table.processes(), pid);
}

}  // namespace quarn::test
