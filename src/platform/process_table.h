#pragma once
// The machine's process table as the statistics of the daemon and of the
// application see it: every process with its parent, CPU share, memory and
// start time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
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
  std::int64_t terminal_group = -1;  // the controlling terminal's foreground group; -1: no terminal
  std::uint32_t process_group = 0;   // the group the process belongs to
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
  // Reads just the listed processes anew: an ended one leaves the table, the
  // others keep their entries. The CPU share covers the time since each
  // process was last read.
  void refresh_processes(std::span<const std::uint32_t> pids);
  const Map& processes() const { return processes_; }

 private:
  struct Previous {
    std::uint64_t cpu_ticks = 0;
    std::uint64_t start_ticks = 0;  // tells a reused process id apart
    double uptime = 0;              // seconds after boot when it was read
  };
  struct Sample {
    ProcessInfo info;
    Previous previous;
  };
  struct Clocks {
    double uptime = 0;      // seconds after boot
    double boot_epoch = 0;  // the boot in seconds since the Unix epoch
  };
  static Clocks now();
  std::optional<Sample> read_process(std::uint32_t pid, const Clocks& clocks) const;

  Map processes_;
  std::unordered_map<std::uint32_t, Previous> previous_;
};

}  // namespace quarn::platform
