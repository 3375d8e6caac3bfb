#pragma once
// Whether a process still runs (a zombie counts as gone), what it holds,
// and what runs below it, read from /proc.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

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

// What a process holds now, from /proc: resident memory, threads, and the
// processor time it has used (user and system).
struct ProcessUsage {
  std::uint64_t resident_kib = 0;
  std::uint64_t threads = 0;
  double cpu_seconds = 0;
};
inline ProcessUsage usage_of(std::uint32_t pid) {
  ProcessUsage usage;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) usage.resident_kib = std::stoull(line.substr(6));
    if (line.rfind("Threads:", 0) == 0) usage.threads = std::stoull(line.substr(8));
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all;
  std::getline(stat, all);
  auto close = all.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(all.substr(close + 2));
    std::string field;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    std::uint64_t ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index)
      if (index >= 14) ticks += std::stoull(field);
    usage.cpu_seconds = static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return usage;
}

inline std::vector<std::uint32_t> descendants(std::uint32_t pid) {
  platform::ProcessTable table;
  table.refresh();
  return platform::descendants_of(table.processes(), pid);
}

}  // namespace quarn::test
