#include "platform/process_table.h"

#include "platform/files.h"
#include "platform/main_thread.h"

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quarn::platform {
namespace {

// Splits at blanks; /proc lines hold no other separators after the name.
std::vector<std::string_view> fields_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\n') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

template <class T>
std::optional<T> number_of(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

double seconds_of(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The kernel's own boot time, a whole number that never moves: a boot time
// worked out from two clocks read one after the other jitters with the gap
// between the reads, and a start time derived from it would flip between
// two seconds from one listing to the next.
std::optional<double> kernel_boot_epoch() {
  std::ifstream stat("/proc/stat");
  std::string word;
  while (stat >> word) {
    if (word != "btime") continue;
    std::uint64_t value = 0;
    if (stat >> value) return static_cast<double>(value);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view line) {
  std::size_t close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // After the name: state, ppid, pgrp, session, tty, tpgid, flags, minflt,
  // cminflt, majflt, cmajflt, utime, stime, cutime, cstime, priority, nice,
  // threads, itrealvalue, starttime, ...
  auto fields = fields_of(line.substr(close + 1));
  if (fields.size() < 20) return std::nullopt;
  auto ppid = number_of<std::uint32_t>(fields[1]);
  auto utime = number_of<std::uint64_t>(fields[11]);
  auto stime = number_of<std::uint64_t>(fields[12]);
  auto start = number_of<std::uint64_t>(fields[19]);
  auto tpgid = number_of<std::int64_t>(fields[5]);
  auto pgrp = number_of<std::uint32_t>(fields[2]);
  if (!ppid || !utime || !stime || !start || !tpgid || !pgrp) return std::nullopt;
  return ProcStat{*ppid, *utime + *stime, *start, *tpgid, *pgrp};
}

std::optional<std::uint64_t> parse_statm_resident(std::string_view line) {
  auto fields = fields_of(line);
  if (fields.size() < 2) return std::nullopt;
  return number_of<std::uint64_t>(fields[1]);
}

// One process as a refresh reads it; nothing when it ended meanwhile.
std::optional<ProcessTable::Sample> ProcessTable::read_process(std::uint32_t pid, const Clocks& clocks) const {
  static const double ticks_per_sec = static_cast<double>(sysconf(_SC_CLK_TCK));
  static const std::uint64_t page_size = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::filesystem::path dir = "/proc/" + std::to_string(pid);
  // A process that ended between the listing and these reads fails them
  // (ESRCH) and is left out.
  auto stat_text = read_whole_file(dir / "stat");
  auto statm_text = read_whole_file(dir / "statm");
  if (!stat_text || !statm_text) return std::nullopt;
  auto stat = parse_proc_stat(*stat_text);
  auto resident = parse_statm_resident(*statm_text);
  if (!stat || !resident) return std::nullopt;

  const double started = static_cast<double>(stat->start_ticks) / ticks_per_sec;
  double busy = static_cast<double>(stat->cpu_ticks) / ticks_per_sec;
  double span = clocks.uptime - started;
  auto prev = previous_.find(pid);
  if (prev != previous_.end() && prev->second.start_ticks == stat->start_ticks && prev->second.uptime > started) {
    busy = static_cast<double>(stat->cpu_ticks - std::min(stat->cpu_ticks, prev->second.cpu_ticks)) / ticks_per_sec;
    span = clocks.uptime - prev->second.uptime;
  }

  Sample sample;
  if (stat->parent_pid != 0) sample.info.parent = stat->parent_pid;
  sample.info.cpu_percent = span > 0 ? static_cast<float>(busy / span * 100.0) : 0.0f;
  sample.info.memory_bytes = *resident * page_size;
  sample.info.start_time_secs = static_cast<std::uint64_t>(clocks.boot_epoch + started);
  sample.previous = Previous{stat->cpu_ticks, stat->start_ticks, clocks.uptime};
  return sample;
}

ProcessTable::Clocks ProcessTable::now() {
  Clocks clocks;
  clocks.uptime = seconds_of(CLOCK_BOOTTIME);
  // Read once: the kernel never moves it while the system runs.
  static const std::optional<double> kernel_boot = kernel_boot_epoch();
  clocks.boot_epoch = kernel_boot.value_or(seconds_of(CLOCK_REALTIME) - clocks.uptime);
  return clocks;
}

void ProcessTable::refresh() {
  // Every process's files are read: thousands of them on a busy machine.
  assert_off_main_thread();
  const Clocks clocks = now();
  Map fresh;
  std::unordered_map<std::uint32_t, Previous> seen;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    auto pid = number_of<std::uint32_t>(it->path().filename().native());
    if (!pid) continue;
    auto sample = read_process(*pid, clocks);
    if (!sample) continue;  // ended meanwhile
    fresh.emplace(*pid, sample->info);
    seen.emplace(*pid, sample->previous);
  }
  processes_ = std::move(fresh);
  previous_ = std::move(seen);
}

void ProcessTable::refresh_processes(std::span<const std::uint32_t> pids) {
  const Clocks clocks = now();
  for (std::uint32_t pid : pids) {
    auto sample = read_process(pid, clocks);
    if (!sample) {
      processes_.erase(pid);
      previous_.erase(pid);
      continue;
    }
    processes_[pid] = sample->info;
    previous_[pid] = sample->previous;
  }
}

}  // namespace quarn::platform
