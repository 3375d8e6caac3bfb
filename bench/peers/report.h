#pragma once
// The one table a comparison run prints: every figure as the median of its
// runs with the lowest and highest, then the ratios taken run by run and the
// targets they are held against.

#include <map>
#include <string>
#include <vector>

namespace quarn::bench {

// Figure name, then system name: one value per run (NaN for a failed run).
using Figures = std::map<std::string, std::map<std::string, std::vector<double>>>;

struct ReportSetup {
  std::vector<std::string> systems;  // the table's columns, in order
  std::size_t mib = 0;
  int runs = 0;
  int idle_sessions = 0;
  std::size_t paste_mib = 0;
};

void print_report(const Figures& figures, const ReportSetup& setup);

}  // namespace quarn::bench
