#pragma once
// The machine's process table as the statistics of the daemon and of the
// application see it: every process with its parent, CPU share, memory and
// start time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace quarn::platform {

struct ProcessInfo {
  std::optional<std::uint32_t> parent;  // none for the roots of the machine
  float cpu_percent = 0;                // share of one processor since the previous refresh
  std::uint64_t memory_bytes = 0;       // resident memory
  std::uint64_t start_time_secs = 0;    // seconds since the Unix epoch
};

// The fields of one /proc/<pid>/stat line that the table uses.
struct ProcStat {
  std::uint32_t parent_pid = 0;  // 0: no parent
  std::uint64_t cpu_ticks = 0;   // user plus system time, in clock ticks
  std::uint64_t start_ticks = 0; // clock ticks after boot
};

// Reads a stat line; the command name may hold blanks and parentheses, so the
// fields are taken after its last ')'.
std::optional<ProcStat> parse_proc_stat(std::string_view line);
// Reads the resident page count (second field) of a /proc/<pid>/statm line.
std::optional<std::uint64_t> parse_statm_resident(std::string_view line);

class ProcessTable {
 public:
  using Map = std::unordered_map<std::uint32_t, ProcessInfo>;

  // Reads every process of the machine anew and drops the ones that ended.
  // The CPU share covers the time since the previous refresh, or since the
  // process started when this refresh is the first to see it.
  void refresh();
  const Map& processes() const { return processes_; }

 private:
  struct Previous {
    std::uint64_t cpu_ticks = 0;
    std::uint64_t start_ticks = 0;  // tells a reused process id apart
  };
  Map processes_;
  std::unordered_map<std::uint32_t, Previous> previous_;
  std::optional<double> previous_uptime_;  // seconds after boot at the previous refresh
};

}  // namespace quarn::platform
