/*
 * Turns the collected figures into two Markdown tables on standard output. The first has a row for
 * each figure and a column for each system in the setup; the second pairs two series run by run,
 * or takes one alone, and holds its median against a goal. Both look values up through series and
 * format them through cell, so a missing figure and one whose runs all failed come out alike: a
 * dash in the first table, no row in the second.
 */
#include "report.h"

#include <cmath>
#include <cstdio>
#include <functional>

#include "stats.h"

namespace quarn::bench {

namespace {

// Keeps about three significant digits by choosing the decimals from the size without its sign:
// 123.4 gives "123", 12.34 "12.3", 1.234 "1.23" and -0.0423 "-0.042". The choice is made before
// rounding, so 99.96 prints as "100.0".
std::string number(double v) {
  char text[32];
  double a = std::fabs(v);
  std::snprintf(text, sizeof text, a >= 100 ? "%.0f" : a >= 10 ? "%.1f" : a >= 1 ? "%.2f" : "%.3f", v);
  return text;
}

// The unit follows the median only, and the range appears only when more than one run succeeded.
// With the unit "×", runs of 0.96, 0.98 and 1.01 give "0.980× (0.960–1.01)".
std::string cell(const std::vector<double>& values, const std::string& unit = "") {
  Spread s = spread_of(values);
  if (s.count == 0) return "-";
  std::string text = number(s.median) + unit;
  if (s.count > 1) text += " (" + number(s.low) + "–" + number(s.high) + ")";
  return text;
}

// Looks up with find because the map is const and operator[] would have to insert. The empty
// vector is static so that the returned reference stays valid; other references point into `f` and
// last as long as it does.
const std::vector<double>& series(const Figures& f, const std::string& figure, const std::string& system) {
  static const std::vector<double> none;
  auto row = f.find(figure);
  if (row == f.end()) return none;
  auto it = row->second.find(system);
  return it == row->second.end() ? none : it->second;
}

// One row of the second table. The goal is only the text shown, while the limit that decides is
// inside `met`, so the two must be changed together. A null `met` marks a row given for
// information, with no verdict.
struct Target {
  std::string what;
  std::vector<double> values;
  std::string unit;
  std::string goal;
  std::function<bool(double)> met;
};

}  // namespace

void print_report(const Figures& f, const ReportSetup& setup) {
  std::printf("\n| figure |");
  for (const auto& s : setup.systems) std::printf(" %s |", s.c_str());
  std::printf("\n|---|");
  for (std::size_t i = 0; i < setup.systems.size(); ++i) std::printf("---|");
  std::printf("\n");
  struct Row {
    std::string key, label;
  };
  // Sizes and session counts come from the setup, so the labels state what this run was given.
  const std::string mib = std::to_string(setup.mib) + " MiB";
  const std::string idle = std::to_string(setup.idle_sessions);
  // The keys must match the figure names in `f` exactly; the labels carry the units, since these
  // cells are printed without one.
  const std::vector<Row> rows = {
      {"text", "cat " + mib + " of text, one attached client, MiB/s"},
      {"colour", "cat " + mib + " of coloured text, MiB/s"},
      {"four", "four sessions at once, " + mib + " each, aggregate MiB/s"},
      {"cpu_per_mib", "server processor time per MiB of text, all threads, ms"},
      {"switches_per_mib", "server context switches per MiB of text, all threads"},
      {"echo_median", "key echo, median, ms"},
      {"echo_p99", "key echo, 99th percentile, ms"},
      {"attach_512k", "Attach to Scrollback's last byte, full 512 KiB ring, ms"},
      {"attach_2m", "Attach to Scrollback's last byte, full 2 MiB ring, ms"},
      {"redraw", "client start to attach redraw drawn, ms"},
      {"rss_one", "server resident memory, 1 idle session, MiB"},
      {"rss_many", "server resident memory, " + idle + " idle sessions, MiB"},
      {"per_session", "resident memory per further idle session, KiB"},
      {"paste_calm", "a session's key echo before its neighbour's paste, median, ms"},
      {"paste_echo", "the same while " + std::to_string(setup.paste_mib) + " MiB pasted into a neighbour that reads nothing wait, median, ms"},
      {"flood_calm", "a session's key echo before a neighbour floods, median, ms"},
      {"flood_echo", "the same while the flood's four watchers read nothing, median, ms"},
  };
  for (const auto& row : rows) {
    // A row is dropped only when no listed system has a usable run; if one has, the others show a
    // dash.
    bool any = false;
    for (const auto& s : setup.systems) any = any || spread_of(series(f, row.key, s)).count > 0;
    if (!any) continue;
    std::printf("| %s |", row.label.c_str());
    for (const auto& s : setup.systems) std::printf(" %s |", cell(series(f, row.key, s)).c_str());
    std::printf("\n");
  }

  // The first system is the numerator. Dividing within each run and taking the median afterwards
  // keeps the two systems' values from the same run together, which a quotient of two medians
  // would not.
  auto ratio = [&](const std::string& figure, const std::string& a, const std::string& b) {
    return ratios(series(f, figure, a), series(f, figure, b));
  };
  // Compares two figures of one system. For "four" over "text", an aggregate of 1400 MiB/s against
  // 400 for a single session gives 3.5.
  auto scale = [&](const std::string& a_figure, const std::string& b_figure, const std::string& system) {
    return ratios(series(f, a_figure, system), series(f, b_figure, system));
  };
  // What `system` adds over `base`, in the figure's own unit: echoes of 0.12 ms and 0.08 ms give
  // 0.04 ms.
  auto above = [&](const std::string& figure, const std::string& system, const std::string& base) {
    return differences(series(f, figure, system), series(f, figure, base));
  };
  auto above_raw = [&](const std::string& figure) { return above(figure, "Quarn", "raw pty"); };
  // The system names here are fixed and do not depend on setup.systems; a name that `f` lacks
  // yields an empty series, and its row is left out below.
  const std::vector<Target> targets = {
      {"Quarn ÷ raw pty, text", ratio("text", "Quarn", "raw pty"), "×", "≥ 0.95×", [](double v) { return v >= 0.95; }},
      {"Quarn ÷ tmux, text", ratio("text", "Quarn", "tmux"), "×", "≥ 2×", [](double v) { return v >= 2; }},
      {"Quarn ÷ raw pty, coloured", ratio("colour", "Quarn", "raw pty"), "×", "≥ 0.95×", [](double v) { return v >= 0.95; }},
      {"Quarn ÷ tmux, coloured", ratio("colour", "Quarn", "tmux"), "×", "≥ 2×", [](double v) { return v >= 2; }},
      {"Quarn ÷ raw pty, four sessions", ratio("four", "Quarn", "raw pty"), "×", "≥ 0.95×", [](double v) { return v >= 0.95; }},
      {"Quarn ÷ tmux, server processor time per MiB", ratio("cpu_per_mib", "Quarn", "tmux"), "×", "≤ 0.25×", [](double v) { return v <= 0.25; }},
      {"Quarn ÷ tmux, server context switches per MiB", ratio("switches_per_mib", "Quarn", "tmux"), "×", "", nullptr},
      {"Quarn four sessions ÷ one", scale("four", "text", "Quarn"), "×", "≥ 3.5×", [](double v) { return v >= 3.5; }},
      {"tmux four sessions ÷ one", scale("four", "text", "tmux"), "×", "", nullptr},
      {"raw pty four ÷ one", scale("four", "text", "raw pty"), "×", "", nullptr},
      {"Quarn echo median − raw pty", above_raw("echo_median"), " ms", "≤ 0.05 ms", [](double v) { return v <= 0.05; }},
      {"Quarn echo p99 − raw pty", above_raw("echo_p99"), " ms", "≤ 0.5 ms", [](double v) { return v <= 0.5; }},
      {"relay echo median − raw pty (a process in between)", above("echo_median", "relay", "raw pty"), " ms", "", nullptr},
      {"Quarn echo median − relay (the daemon's own part)", above("echo_median", "Quarn", "relay"), " ms", "", nullptr},
      {"Quarn full 2 MiB ring attach", series(f, "attach_2m", "Quarn"), " ms", "< 20 ms", [](double v) { return v < 20; }},
      {"Quarn memory per idle session", series(f, "per_session", "Quarn"), " KiB", "≤ 16 KiB", [](double v) { return v <= 16; }},
      {"Quarn ÷ tmux memory per idle session", ratio("per_session", "Quarn", "tmux"), "×", "", nullptr},
      {"Quarn echo beside a blocked paste ÷ before it", scale("paste_echo", "paste_calm", "Quarn"), "×", "", nullptr},
      {"tmux echo beside a blocked paste ÷ before it", scale("paste_echo", "paste_calm", "tmux"), "×", "", nullptr},
      {"Quarn echo beside four slow watchers ÷ before them", scale("flood_echo", "flood_calm", "Quarn"), "×", "", nullptr},
      {"tmux echo beside four slow watchers ÷ before them", scale("flood_echo", "flood_calm", "tmux"), "×", "", nullptr},
  };
  std::printf("\n| ratio or difference, run by run | median (min–max) | target | |\n|---|---|---|---|\n");
  for (const auto& t : targets) {
    Spread s = spread_of(t.values);
    if (s.count == 0) continue;
    // The verdict uses the unrounded median, not the range: a ratio of 0.9496 is shown as "0.950×"
    // and still misses a goal of 0.95.
    std::string verdict = t.met ? (t.met(s.median) ? "met" : "missed") : "";
    std::printf("| %s | %s | %s | %s |\n", t.what.c_str(), cell(t.values, t.unit).c_str(), t.goal.c_str(),
                verdict.c_str());
  }
}

}  // namespace quarn::bench
