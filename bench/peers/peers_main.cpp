// Quarn beside the programs people would use instead, measured side by side
// in one run: output throughput with one and four sessions, key echo,
// reattach, idle memory, and a session's echo beside a neighbour in trouble. Prints one table; exits 1 when any measurement
// failed.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <sstream>

#include "platform/process_lifetime.h"
#include "relay_host.h"
#include "neighbours.h"
#include "report.h"
#include "support/daemon_bench.h"
#include "stats.h"
#include "workloads.h"

namespace {

using namespace quarn::bench;
using quarn::Result;

// The defaults make a complete run against all three peers; parse() overwrites only what the
// command line names.
struct Options {
  std::size_t mib = 64;
  int runs = 5;
  int echo_samples = 400;
  int attach_samples = 20;
  int idle_sessions = 100;
  int memory_runs = 3;
  NeighbourSizes neighbours;
  std::vector<System> peers = {System::tmux, System::screen, System::dtach};
  std::string quarn = QUARN_BENCH_BIN;
  // Empty: every measurement. Otherwise the names of those to make, for
  // comparing two builds on one figure many times over.
  std::set<std::string> only;
};

// Reads options strictly in pairs of name and value, so a name without a value is refused. False
// makes main print the usage text and return 2.
bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (arg == "--mib") o.mib = std::stoul(value);
    else if (arg == "--runs") o.runs = std::stoi(value);
    else if (arg == "--echo-samples") o.echo_samples = std::stoi(value);
    else if (arg == "--attach-samples") o.attach_samples = std::stoi(value);
    else if (arg == "--idle-sessions") o.idle_sessions = std::stoi(value);
    else if (arg == "--memory-runs") o.memory_runs = std::stoi(value);
    else if (arg == "--paste-mib") o.neighbours.paste_bytes = std::stoul(value) << 20;
    else if (arg == "--neighbour-keys") o.neighbours.keys = std::stoi(value);
    else if (arg == "--quarn") o.quarn = value;
    else if (arg == "--only") {
      std::stringstream list(value);
      // An empty value adds no names, which leaves `only` empty and so selects every measurement.
      // An unknown name is refused here rather than silently measuring nothing.
      for (std::string name; std::getline(list, name, ',');) {
        if (name != "text" && name != "colour" && name != "four" && name != "echo" && name != "attach" &&
            name != "memory" && name != "neighbours")
          return false;
        o.only.insert(name);
      }
    }
    else if (arg == "--peers") {
      // The list replaces the default peers instead of adding to them. An empty value therefore
      // leaves just the raw terminal and Quarn, and empty entries between commas are passed over.
      o.peers.clear();
      std::stringstream list(value);
      for (std::string name; std::getline(list, name, ',');) {
        if (name == "tmux") o.peers.push_back(System::tmux);
        else if (name == "screen") o.peers.push_back(System::screen);
        else if (name == "dtach") o.peers.push_back(System::dtach);
        else if (!name.empty()) return false;
      }
    } else {
      return false;
    }
  }
  // The counts are used as loop limits and divisors later on. Idle sessions must be at least two
  // because memory_rows divides by their number less one.
  return o.mib > 0 && o.runs > 0 && o.echo_samples > 0 && o.attach_samples > 0 && o.idle_sessions > 1 &&
         o.memory_runs > 0 && o.neighbours.paste_bytes > 0 && o.neighbours.keys > 0;
}

// Carries one whole benchmark: go() prepares the files, makes the measurements and prints the
// report. The *_rows helpers turn results into entries of figures_ and failures into lines of
// failures_, so one failed measurement does not stop those after it.
class Run {
 public:
  // place_ is built from o_.quarn, not from the parameter, which has been moved from by then. This
  // relies on o_ being declared before place_.
  explicit Run(Options options) : o_(std::move(options)), place_(o_.quarn) {}

  int go() {
    std::printf("preparing %zu MiB files\n", o_.mib);
    std::fflush(stdout);
    text_ = (place_.root() / "text.txt").string();
    colour_ = (place_.root() / "colour.txt").string();
    fill_ = (place_.root() / "fill.txt").string();
    // The same test guards both the making of an input file and the measurement that reads it, so
    // the two have to name the same figure.
    auto wanted = [&](const char* name) { return o_.only.empty() || o_.only.count(name) > 0; };
    write_text_file(text_, o_.mib << 20);
    if (wanted("colour")) write_colour_file(colour_, o_.mib << 20);
    // More than the largest default ring, so every ring is full.
    if (wanted("attach")) write_text_file(fill_, 3u << 20);

    // The raw terminal has to stay first, because with_relay puts the relay right behind the first
    // entry.
    std::vector<System> all = {System::raw, System::quarn};
    all.insert(all.end(), o_.peers.begin(), o_.peers.end());
    auto has = [&](System s) { return std::find(all.begin(), all.end(), s) != all.end(); };
    // Screen and dtach take part only in the one-session throughput figures. Four sessions and
    // echo use this shorter list, and the remaining comparisons name Quarn and tmux directly.
    std::vector<System> compared = {System::raw, System::quarn};
    if (has(System::tmux)) compared.push_back(System::tmux);

    // Every run visits all the systems before the next run begins, so a slow change in the
    // machine's load is spread over them instead of falling on one.
    for (int run = 0; run < o_.runs; ++run) {
      if (wanted("text"))
        for (System s : all) record("text", s, run, throughput(s, text_, 1, run));
      if (wanted("colour"))
        for (System s : all) record("colour", s, run, throughput(s, colour_, 1));
      if (wanted("four"))
        for (System s : compared) record("four", s, run, throughput(s, text_, 4));
      if (wanted("echo")) echo_rows(with_relay(compared), run);
      if (wanted("neighbours")) {
        neighbour_rows("paste", System::quarn, run, quarn_paste_neighbour(place_, o_.neighbours));
        neighbour_rows("flood", System::quarn, run, quarn_flood_neighbour(place_, o_.neighbours));
        if (has(System::tmux)) {
          neighbour_rows("paste", System::tmux, run, tmux_paste_neighbour(place_, o_.neighbours));
          neighbour_rows("flood", System::tmux, run, tmux_flood_neighbour(place_, o_.neighbours));
        }
      }
      std::printf("run %d of %d done\n", run + 1, o_.runs);
      std::fflush(stdout);
    }
    if (wanted("attach")) {
      // Made once, outside the run loop: each call already takes attach_samples samples, and
      // attach_rows stores them as a whole.
      attach_rows("attach_512k", quarn_attach(place_, "term", fill_, o_.attach_samples));
      attach_rows("attach_2m", quarn_attach(place_, "ai-term", fill_, o_.attach_samples));
      if (has(System::tmux)) attach_rows("redraw", tmux_attach(place_, fill_, o_.attach_samples), "tmux");
    }
    for (int run = 0; wanted("memory") && run < o_.memory_runs; ++run) {
      memory_rows(System::quarn, run, quarn_memory(place_, o_.idle_sessions));
      if (has(System::tmux)) memory_rows(System::tmux, run, tmux_memory(place_, o_.idle_sessions));
    }

    ReportSetup setup{{}, o_.mib, o_.runs, o_.idle_sessions, o_.neighbours.paste_bytes >> 20};
    // The relay gets a place in the report only when echo was measured, as no other figure
    // includes it.
    for (System s : wanted("echo") ? with_relay(all) : all) setup.systems.emplace_back(name_of(s));
    print_report(figures_, setup);
    std::printf("\nthroughput: file bytes over the time from the start signal to the closing marker on the "
                "client's screen; echo: %d keys a run; attach: %d attaches; memory: %d runs, the shells "
                "(separate processes) not counted; neighbours: %d keys before the trouble and %d during it; %d runs in "
                "all\n",
                o_.echo_samples, o_.attach_samples, o_.memory_runs, o_.neighbours.keys, o_.neighbours.keys, o_.runs);
    for (const auto& line : failures_) std::printf("FAILED %s\n", line.c_str());
    return failures_.empty() ? 0 : 1;
  }

 private:
  // The relay beside the raw terminal: what any process in between costs here.
  static std::vector<System> with_relay(std::vector<System> systems) {
    // Works on its own copy, so the caller's list stays without the relay. The list must hold at
    // least one system.
    systems.insert(systems.begin() + 1, System::relay);
    return systems;
  }

  // With `usage_run`, the server's processor time and context switches per
  // MiB are recorded for that run too.
  Result<double> throughput(System s, const std::string& file, int sessions, std::optional<int> usage_run = {}) {
    // A fresh host for each measurement, which goes away on return, so no sessions are left over
    // for the next system.
    auto host = make_host(s, place_);
    if (!host) return quarn::fail(host.error());
    auto cat = cat_seconds(**host, place_, file, o_.mib << 20, sessions);
    if (!cat) return quarn::fail(cat.error());
    // Counts the output of all sessions together: four sessions with a 64 MiB file make 256 MiB,
    // and the usage figures are divided by the same total.
    const double mib = static_cast<double>(sessions * o_.mib);
    // Usage can be missing even when it was asked for; then its two rows are left out and the
    // throughput still counts.
    if (usage_run && cat->usage) {
      // Nanoseconds over 1e6 make milliseconds: 128,000,000 ns for 64 MiB is recorded as 2 ms per
      // MiB.
      record("cpu_per_mib", s, *usage_run, cat->usage->cpu_ns / 1e6 / mib);
      record("switches_per_mib", s, *usage_run, cat->usage->switches / mib);
    }
    return mib / cat->seconds;
  }

  // Every compared system's echo in one measurement, the hosts taking turns.
  void echo_rows(const std::vector<System>& systems, int run) {
    // Owns the hosts for the whole measurement, while `open` only borrows them. The borrowed
    // pointers survive the vector's growth, since the hosts themselves do not move.
    std::vector<Result<std::unique_ptr<Host>>> hosts;
    std::vector<Host*> open;
    for (System s : systems) {
      hosts.push_back(make_host(s, place_));
      // A host that did not start leaves a null in its place, so index i means the same system in
      // `systems`, `hosts`, `open` and `echo`.
      open.push_back(hosts.back() ? hosts.back()->get() : nullptr);
    }
    auto echo = echo_latency(open, o_.echo_samples);
    for (std::size_t i = 0; i < systems.size(); ++i) {
      // A failed start is reported with its own error instead of whatever the echo measurement
      // says about the null entry.
      const auto& e = !hosts[i] ? Result<EchoFigures>(quarn::fail(hosts[i].error())) : echo[i];
      record("echo_median", systems[i], run, e ? Result<double>(e->median_ms) : quarn::fail(e.error()));
      record("echo_p99", systems[i], run, e ? Result<double>(e->p99_ms) : quarn::fail(e.error()));
    }
  }

  // `trouble`'s echo, and the same session's before it, as "<trouble>_calm"
  // and "<trouble>_echo".
  void neighbour_rows(const std::string& trouble, System s, int run, const Result<NeighbourFigures>& result) {
    if (!result) {
      // One row is enough to report the failure. The calm row gets no entry for this run now; if a
      // later run succeeds, record() fills the gap with NaN.
      record(trouble + "_echo", s, run, quarn::fail(result.error()));
      return;
    }
    record(trouble + "_calm", s, run, result->calm_ms);
    record(trouble + "_echo", s, run, result->troubled_ms);
    if (trouble == "paste" && s == System::quarn)
      std::printf("paste: the daemon refused %.1f MiB of the paste and holds the rest for the program\n",
                  static_cast<double>(result->refused_bytes) / (1 << 20));
  }

  void record(const std::string& figure, System s, int run, const Result<double>& value) {
    auto& values = figures_[figure][std::string(name_of(s))];
    // Position in the vector is the run number, and gaps are NaN. If the first success is run 2,
    // the values become NaN, NaN, x. Runs must be recorded in rising order, because resizing to a
    // smaller number would drop later values.
    values.resize(run + 1, std::nan(""));
    if (value) {
      values[run] = *value;
    } else {
      // The value stays NaN and the failure is kept for the list under the table, which also makes
      // go() return 1. It is printed at once as well, so a long benchmark shows it early.
      failures_.push_back(figure + " " + std::string(name_of(s)) + " run " + std::to_string(run + 1) + ": " + value.error());
      std::printf("failed: %s\n", failures_.back().c_str());
      std::fflush(stdout);
    }
  }

  // Unlike record(), this stores the samples of one call as the complete list, with no run number.
  // On failure the figure gets no entry at all.
  void attach_rows(const std::string& figure, const Result<AttachFigures>& result, const std::string& system = "Quarn") {
    if (!result) {
      failures_.push_back(figure + " " + system + ": " + result.error());
      return;
    }
    figures_[figure][system] = result->ms;
    if (system == "Quarn")
      std::printf("%s: Scrollback carried %zu bytes\n", figure.c_str(), result->replayed_bytes);
  }

  void memory_rows(System s, int run, const Result<MemoryFigures>& result) {
    if (!result) {
      // A single row carries the error, so one failed measurement is listed once and not three
      // times.
      record("rss_one", s, run, quarn::fail(result.error()));
      return;
    }
    constexpr double MiB = 1024.0 * 1024.0;
    record("rss_one", s, run, result->one_bytes / MiB);
    record("rss_many", s, run, result->many_bytes / MiB);
    // The cost of each session after the first, in KiB, while the two rows above are in MiB. With
    // 100 sessions, 10 MiB for one and 109 MiB for all, it is 99 MiB over 99 sessions, or 1024
    // KiB.
    record("per_session", s, run, (result->many_bytes - result->one_bytes) / (o_.idle_sessions - 1) / 1024.0);
  }

  // Must stay ahead of place_, whose constructor argument comes from it.
  Options o_;
  Place place_;
  std::string text_, colour_, fill_;
  Figures figures_;
  // One line per failure, in the order they happened; the exit status depends on this being empty.
  std::vector<std::string> failures_;
};

}  // namespace

int main(int argc, char** argv) {
  // The echo figure's relay is this program again, as a process of its own.
  if (argc == 4 && std::strcmp(argv[1], "--relay") == 0) return run_relay(argv[2], argv[3]);
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: %s [--mib N] [--runs N] [--echo-samples N] [--attach-samples N] "
                 "[--idle-sessions N>1] [--memory-runs N] [--paste-mib N] [--neighbour-keys N] "
                 "[--peers tmux,screen,dtach] [--quarn PATH] [--only text,colour,four,echo,attach,memory,neighbours]\n",
                 argv[0]);
    return 2;
  }
  // Every server and client is forked on the spawner with its group
  // registered, so an interrupted run still ends all of them.
  quarn::platform::enter_kill_on_close_job(false);
  return Run(std::move(options)).go();
}
