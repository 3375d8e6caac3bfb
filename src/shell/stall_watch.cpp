#include "shell/stall_watch.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>
#include <thread>

#include "platform/thread.h"
#include "shell/main_thread.h"
#include "shell/stall_stacks.h"

namespace quarn::shell {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// Written by the main thread's poll function, read by the reporting thread.
struct StallFigures {
  std::atomic<std::int64_t> started_us{0};
  std::atomic<std::int64_t> turn_began_us{0};  // 0 while the loop polls
  std::atomic<std::int64_t> startup_us{0};
  std::atomic<std::int64_t> longest_us{0};
  std::atomic<std::int64_t> longest_at_us{0};  // since the start-up ended
  std::atomic<std::int64_t> startup_over_us{0};
  std::atomic<std::uint64_t> turns{0};
  // The long turns after the start-up: when each began on the monotonic
  // clock, and how long it ran, in microseconds. A reader can then tell a
  // turn that waited for an X server busy with a screen grab.
  std::mutex long_mutex;
  std::vector<std::pair<std::int64_t, std::int64_t>> long_turns;
  // The main thread's stack in some of the turns that ran past kSampleUs,
  // by when each began; only the reporting thread writes them.
  std::vector<std::pair<std::int64_t, std::vector<std::string>>> stacks;
  std::string report_path;
  GPollFunc system_poll = nullptr;
  bool loaded = false;
  bool mapped = false;
};

constexpr std::int64_t kLongTurnUs = 20'000;
constexpr std::size_t kLongTurnsKept = 256;
constexpr std::int64_t kSampleUs = 50'000;
constexpr std::size_t kStacksKept = 24;

// Lives as long as the process: the reporting thread reads it to the end.
StallFigures* figures = nullptr;

// The turn that paints the first frame, and so ends the start-up, is still
// the start-up's: a turn counts after it only when it began after it.
bool after_startup(std::int64_t began, std::int64_t over) { return over != 0 && began >= over; }

void note_turn(std::int64_t began, std::int64_t ended) {
  StallFigures& f = *figures;
  const std::int64_t length = ended - began;
  f.turns.fetch_add(1, std::memory_order_relaxed);
  if (!after_startup(began, f.startup_over_us.load())) {
    if (length > f.startup_us.load()) f.startup_us.store(length);
  } else {
    if (length > f.longest_us.load()) {
      f.longest_us.store(length);
      f.longest_at_us.store(began - f.startup_over_us.load());
    }
    if (length >= kLongTurnUs) {
      std::lock_guard lock(f.long_mutex);
      if (f.long_turns.size() < kLongTurnsKept) f.long_turns.emplace_back(began, length);
    }
  }
}

gint watched_poll(GPollFD* fds, guint count, gint timeout) {
  StallFigures& f = *figures;
  const std::int64_t began = f.turn_began_us.exchange(0);
  if (began != 0) note_turn(began, now_us());
  gint ready = f.system_poll(fds, count, timeout);
  f.turn_began_us.store(now_us());
  return ready;
}

// The start-up ends with the first frame painted once the page has loaded
// in the shown window.
void on_painted(GdkFrameClock* clock, gpointer) {
  if (!figures->loaded || !figures->mapped || figures->startup_over_us.load() != 0) return;
  figures->startup_over_us.store(now_us());
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_painted), nullptr);
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) figures->loaded = true;
}

gboolean on_map(GtkWidget* window, GdkEvent*, gpointer) {
  if (figures->mapped) return FALSE;
  figures->mapped = true;
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(window))
    g_signal_connect_after(clock, "after-paint", G_CALLBACK(on_painted), nullptr);
  return FALSE;
}

double ms(std::int64_t us) { return static_cast<double>(us) / 1000.0; }

std::string report_text() {
  StallFigures& f = *figures;
  // A turn still running counts as far as it has come: a frozen loop shows.
  std::int64_t startup = f.startup_us.load(), longest = f.longest_us.load(), at = f.longest_at_us.load();
  const std::int64_t began = f.turn_began_us.load(), over = f.startup_over_us.load();
  if (began != 0) {
    const std::int64_t running = now_us() - began;
    if (!after_startup(began, over) && running > startup) startup = running;
    if (after_startup(began, over) && running > longest) {
      longest = running;
      at = began - over;
    }
  }
  char text[256];
  std::snprintf(text, sizeof text,
                "{\"startupMs\":%.1f,\"longestMs\":%.1f,\"longestAtMs\":%.0f,\"startupOver\":%s,\"turns\":%llu,"
                "\"longTurns\":[",
                ms(startup), ms(longest), ms(at), over != 0 ? "true" : "false",
                static_cast<unsigned long long>(f.turns.load()));
  std::string out = text;
  std::lock_guard lock(f.long_mutex);
  for (std::size_t i = 0; i < f.long_turns.size(); ++i)
    out += (i ? ",[" : "[") + std::to_string(f.long_turns[i].first) + "," + std::to_string(f.long_turns[i].second) + "]";
  out += "],\"stacks\":[";
  for (std::size_t i = 0; i < f.stacks.size(); ++i) {
    out += (i ? ",[" : "[") + std::to_string(f.stacks[i].first) + ",[";
    for (std::size_t j = 0; j < f.stacks[i].second.size(); ++j) {
      out += j ? ",\"" : "\"";
      for (char c : f.stacks[i].second[j]) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
      }
      out += '"';
    }
    out += "]]";
  }
  return out + "]}";
}

// A turn after the start-up that has run past kSampleUs gets its stack
// taken once, while it still runs.
void sample_long_turn(std::int64_t& sampled) {
  StallFigures& f = *figures;
  const std::int64_t began = f.turn_began_us.load();
  if (began == 0 || began == sampled || !after_startup(began, f.startup_over_us.load())) return;
  if (now_us() - began < kSampleUs) return;
  sampled = began;
  {
    std::lock_guard lock(f.long_mutex);
    if (f.stacks.size() >= kStacksKept) return;
  }
  auto frames = sample_main_stack(std::chrono::milliseconds(200));
  if (frames.empty()) return;
  std::lock_guard lock(f.long_mutex);
  f.stacks.emplace_back(began, std::move(frames));
}

void write_report() {
  const std::string temp = figures->report_path + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return;
    out << report_text() << '\n';
  }
  std::error_code ec;
  std::filesystem::rename(temp, figures->report_path, ec);
}

void keep_report() {
  std::string last;
  std::int64_t sampled = 0;
  for (int tick = 0;; ++tick) {
    sample_long_turn(sampled);
    if (tick % 10 == 0) {
      std::string now = report_text();
      if (now != last) {
        write_report();
        last = std::move(now);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

void install_stall_watch(ShellCore& core) {
  assert_main_thread();
#if defined(QUARN_THREAD_CHECKS)
  const char* path = std::getenv("QUARN_STALL_REPORT");
  if (path == nullptr || *path == '\0' || figures != nullptr) return;
  figures = new StallFigures;
  figures->report_path = path;
  figures->started_us.store(now_us());
  GMainContext* context = g_main_context_default();
  figures->system_poll = g_main_context_get_poll_func(context);
  prepare_stack_sampling();
  g_main_context_set_poll_func(context, watched_poll);
  g_signal_connect(core.main_view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(core.window, "map-event", G_CALLBACK(on_map), nullptr);
  if (gtk_widget_get_mapped(GTK_WIDGET(core.window))) on_map(GTK_WIDGET(core.window), nullptr, nullptr);
  auto thread = platform::start_thread("quarn-stall-watch", "the main loop's stall watch", keep_report);
  if (thread) thread->detach();
#else
  (void)core;
#endif
}

void report_stall_watch() {
  if (figures == nullptr) return;
  write_report();
  std::string text = report_text();
  text = text.substr(0, text.find(",\"longTurns\"")) + "}";
  std::fprintf(stderr, "quarn: main loop stalls: %s\n", text.c_str());
}

}  // namespace quarn::shell
