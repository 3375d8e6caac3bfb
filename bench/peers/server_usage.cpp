/*
 * Reads Linux's /proc entries for each thread of a process and adds up their running time and
 * context switches, as running totals from which a caller subtracts an earlier reading.
 */
#include "server_usage.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace quarn::bench {

namespace {

// The first field of schedstat: nanoseconds spent running.
double run_ns(const std::filesystem::path& task) {
  std::ifstream in(task / "schedstat");
  double ns = 0;
  in >> ns;
  // A thread that ended after the folder was listed adds 0.
  return in ? ns : 0;
}

double context_switches(const std::filesystem::path& task) {
  std::ifstream in(task / "status");
  double total = 0;
  for (std::string key; in >> key;) {
    if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
      double n = 0;
      in >> n;
      total += n;
    }
    // Drops the rest of the line, so the next word read is again a key.
    in.ignore(1 << 12, '\n');
  }
  return total;
}

}  // namespace

ServerUsage server_usage(int pid) {
  ServerUsage usage;
  std::error_code ec;
  // With `ec`, a process that is gone gives no iterations and zero totals instead of an exception.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    usage.cpu_ns += run_ns(task.path());
    usage.switches += context_switches(task.path());
  }
  return usage;
}

}  // namespace quarn::bench
