#pragma once
// A Google Benchmark main that fails loudly: the library prints a run that
// called SkipWithError with its text and still exits 0, so a benchmark that
// measured nothing looks like one that passed. This main prints the table as
// usual and exits 1 when any run reported an error, or set the counter
// `kShortCounter` above 0 (it moved less than it was asked to), naming each
// such run at the end.
//
//   QUARN_STRICT_BENCHMARK_MAIN()   in place of BENCHMARK_MAIN()

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quarn::bench {

// Set by a benchmark to the number of its runs that moved less than asked.
inline constexpr const char* kShortCounter = "short_runs";

class StrictReporter final : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, as the library's own main chooses.
  StrictReporter() : ConsoleReporter(::isatty(1) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        failures_.push_back(run.benchmark_name() + ": " + run.error_message);
        continue;
      }
      auto shortfall = run.counters.find(kShortCounter);
      if (shortfall != run.counters.end() && shortfall->second.value > 0)
        failures_.push_back(run.benchmark_name() + ": " + std::to_string(static_cast<int>(shortfall->second.value)) +
                            " run(s) moved less than asked");
    }
    ConsoleReporter::ReportRuns(runs);
  }

  const std::vector<std::string>& failures() const { return failures_; }

 private:
  std::vector<std::string> failures_;
};

inline int run_strict(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  StrictReporter reporter;
  const std::size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (ran == 0) {
    std::fprintf(stderr, "no benchmark ran\n");
    return 1;
  }
  for (const auto& failure : reporter.failures()) std::fprintf(stderr, "FAILED %s\n", failure.c_str());
  return reporter.failures().empty() ? 0 : 1;
}

}  // namespace quarn::bench

#define QUARN_STRICT_BENCHMARK_MAIN() \
  int main(int argc, char** argv) { return ::quarn::bench::run_strict(argc, argv); }
