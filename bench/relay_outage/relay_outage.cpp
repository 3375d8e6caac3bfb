// How soon relayed bytes flow again after the relay was gone: a link
// between two endpoints that keep every packet on a real quarn-relay, both
// ends writing, the relay killed and, after the outage, started again on
// its port.
//   bench_relay_outage [--runs N] [--outages S,S,...]
// Goal: bytes flow both ways again within 2 s of the relay's return, for
// outages up to the connections' idle limit (45 s).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/relay_outage.h"

int main(int argc, char** argv) {
  int runs = 3;
  std::vector<int> outages{5, 20, 30, 40};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--outages")) {
      outages.clear();
      std::stringstream list(argv[i + 1]);
      for (std::string item; std::getline(list, item, ',');) outages.push_back(std::atoi(item.c_str()));
    }
  }
  // The test support finds the relay beside the application's path.
  const auto relay = std::filesystem::path(QUARN_RELAY_BIN);
  setenv("QUARN_BIN", (relay.parent_path().parent_path() / "quarn").c_str(), 0);

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("%u cores; %d runs of each outage, one after another\n", std::thread::hardware_concurrency(), runs);
  std::printf("%-8s %-28s %8s %8s %8s %9s %9s\n", "outage", "recovered after (s)", "median", "min", "max",
              "offline", "in order");
  // Goal: back within 2 s of the new relay for outages up to the idle limit.
  constexpr double kGoalSeconds = 2.0;
  bool whole = true;
  for (int seconds : outages) {
    std::vector<double> times;
    int offline = 0;
    bool in_order = true;
    std::string each;
    for (int run = 0; run < runs; ++run) {
      auto outcome = quarn::test::relay_outage(std::chrono::seconds(seconds), quarn::remote::kMaxIdle);
      if (!outcome.failure.empty()) {
        std::fprintf(stderr, "outage of %d s: %s\n", seconds, outcome.failure.c_str());
        return 1;
      }
      in_order = in_order && outcome.in_order;
      char figure[32];
      if (outcome.recovered_after && !outcome.link_closed) {
        times.push_back(*outcome.recovered_after);
        std::snprintf(figure, sizeof figure, "%.2f ", *outcome.recovered_after);
      } else {
        ++offline;
        std::snprintf(figure, sizeof figure, "off ");
      }
      each += figure;
    }
    std::sort(times.begin(), times.end());
    auto cell = [&](double value) {
      char text[16];
      if (times.empty()) return std::string("-");
      std::snprintf(text, sizeof text, "%.2f", value);
      return std::string(text);
    };
    std::string of_goal = times.empty() ? "" : cell(times[times.size() / 2] / kGoalSeconds) + " x goal";
    std::printf("%-8s %-28s %8s %8s %8s %9d %9s  %s\n", (std::to_string(seconds) + " s").c_str(), each.c_str(),
                cell(times.empty() ? 0 : times[times.size() / 2]).c_str(), cell(times.empty() ? 0 : times.front()).c_str(),
                cell(times.empty() ? 0 : times.back()).c_str(), offline, in_order ? "yes" : "NO", of_goal.c_str());
    // A run that stayed offline gave no figure, and bytes out of order are
    // no recovery: either fails the benchmark.
    whole = whole && offline == 0 && in_order;
  }
  if (!whole) std::fprintf(stderr, "some runs stayed offline or lost the order of their bytes\n");
  return whole ? 0 : 1;
}
