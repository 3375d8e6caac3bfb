#include "workloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "platform/thread.h"
#include "quarn_host.h"
#include "stats.h"

namespace quarn::bench {

namespace {

constexpr const char* kReady = "QUARNBENCH_READY";
constexpr const char* kDone = "QUARNBENCH_DONE";
// Printed in two pieces, so a shell or a terminal showing the command line
// never shows the marker itself.
std::string print_marker(const char* marker, bool line_break) {
  std::string text(marker);
  auto cut = text.find('_');
  return "printf '%s_%s" + std::string(line_break ? "\\n" : "") + "' " + text.substr(0, cut) + " " + text.substr(cut + 1);
}

// A named pipe the session's shell reads its start signal from. "ping" asks
// the session to show the ready marker (its viewer may not be attached
// yet); "go" starts the work.
class Gate {
 public:
  explicit Gate(std::string path) : path_(std::move(path)) {}
  ~Gate() {
    if (fd_ >= 0) ::close(fd_);
  }
  Gate(Gate&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

  Status make() {
    if (::mkfifo(path_.c_str(), 0600) != 0) return fail("mkfifo " + path_ + ": " + std::strerror(errno));
    return {};
  }
  // Opens the writing end once the shell has opened the reading end.
  Status open(milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while ((fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
      if (errno != ENXIO || Clock::now() >= deadline) return fail("the session never read its start signal");
      std::this_thread::sleep_for(milliseconds(1));
    }
    return {};
  }
  Status say(std::string_view line) {
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return fail(std::string("start signal not written: ") + std::strerror(errno));
    return {};
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

std::string cat_command(const std::string& file, const std::string& gate) {
  // The shell then waits for the gate to close, so the server threads that
  // carried the output are still there when their usage is read.
  return "exec 3<" + shell_quote(gate) + "; while read x <&3 && [ \"$x\" = ping ]; do " + print_marker(kReady, true) +
         "; done; cat " + shell_quote(file) + " 3<&-; " + print_marker(kDone, true) + "; read x <&3";
}

Status ping_until_ready(Gate& gate, Viewer& viewer) {
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    QUARN_TRY(gate.say("ping\n"));
    QUARN_TRY_ASSIGN(auto seen, viewer.wait_marker(kReady, milliseconds(100)));
    if (seen) return {};
  }
  return fail("the session never showed it was ready");
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Resident memory once it has stopped changing. An idle session is one
// whose shell has been silent for a while, not one just started: a server
// may keep a new session's buffers for a moment (Quarn's reader gives them
// back after a second of silence), so the first reading waits past that.
double settled_rss(int pid) {
  std::this_thread::sleep_for(milliseconds(2000));
  std::size_t last = rss_bytes(pid);
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(milliseconds(100));
    std::size_t now = rss_bytes(pid);
    if (now == last) break;
    last = now;
  }
  return static_cast<double>(last);
}

std::string fill_command(const std::string& fill_file) {
  return "cat " + shell_quote(fill_file) + "; " + print_marker(kDone, false) + "; exec sleep 600";
}

// A file's bytes as a terminal shows them: each line break after a carriage return.
std::shared_ptr<const std::string> terminal_text(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text;
  for (char c; in.get(c);) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return std::make_shared<const std::string>(std::move(text));
}

}  // namespace

void write_colour_file(const std::string& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937 rng(11);
  std::string line;
  for (std::size_t written = 0; written < bytes; written += line.size()) {
    line.clear();
    for (int group = 0; group < 8; ++group) {
      line += "\x1b[" + std::string(rng() % 2 ? "1;" : "") + "3" + std::to_string(1 + rng() % 7) + "m";
      for (int i = 0; i < 6; ++i) line += static_cast<char>('!' + rng() % 90);
    }
    line += "\x1b[0m\n";
    out << line;
  }
}

Result<CatFigures> cat_seconds(Host& host, Place& place, const std::string& file, std::size_t bytes, int sessions) {
  auto dir = place.new_folder("gates");
  std::vector<std::unique_ptr<Viewer>> viewers;
  // Declared after the viewers so that it goes first on every return: the
  // shells wait for their gate to close before they end.
  std::vector<Gate> gates;
  for (int i = 0; i < sessions; ++i) {
    gates.emplace_back((dir / ("gate-" + std::to_string(i))).string());
    QUARN_TRY(gates.back().make());
    QUARN_TRY_ASSIGN(auto viewer, host.open(i, cat_command(file, gates.back().path())));
    viewers.push_back(std::move(viewer));
  }
  for (int i = 0; i < sessions; ++i) {
    QUARN_TRY(gates[i].open(std::chrono::seconds(20)));
    QUARN_TRY(ping_until_ready(gates[i], *viewers[i]));
  }
  // Where the viewer sees the bytes themselves, every one of them is checked.
  if (host.passes_bytes()) {
    auto expected = terminal_text(file);
    for (auto& viewer : viewers)
      viewer->check_exact(ExactStream(expected, std::string(kReady) + "\r\n", std::string(kDone)));
  }
  // Generous: a peer far slower than a megabyte a second still finishes.
  auto limit = std::chrono::seconds(20) + milliseconds(bytes / 1024);
  std::vector<Result<bool>> seen(sessions, fail("not run"));
  std::vector<Clock::time_point> ends(sessions);
  auto server = host.server_pid();
  ServerUsage before = server ? server_usage(*server) : ServerUsage{};
  auto start = Clock::now();
  for (auto& gate : gates) QUARN_TRY(gate.say("go\n"));
  std::vector<std::thread> readers;
  for (int i = 0; i < sessions; ++i) {
    auto t = platform::start_thread("bench-reader", "cat_seconds", [&, i] {
      seen[i] = viewers[i]->wait_marker(kDone, std::chrono::duration_cast<milliseconds>(limit), std::chrono::seconds(10));
      ends[i] = Clock::now();
    });
    if (!t) {
      for (auto& r : readers) r.join();
      return fail(t.error());
    }
    readers.push_back(std::move(*t));
  }
  for (auto& r : readers) r.join();
  Clock::time_point last = start;
  for (int i = 0; i < sessions; ++i) {
    if (!seen[i]) return fail(seen[i].error());
    if (!*seen[i]) return fail("the output did not end in time");
    last = std::max(last, ends[i]);
    if (auto skipped = viewers[i]->skipped_bytes())
      std::fprintf(stderr, "session %d: the daemon skipped %llu bytes of output its client fell behind on\n", i,
                   static_cast<unsigned long long>(skipped));
  }
  CatFigures figures{std::chrono::duration<double>(last - start).count(), std::nullopt};
  if (server) figures.usage = server_usage(*server) - before;
  return figures;
}

std::string raw_then(const std::string& command) {
  return "stty raw -echo; " + print_marker(kReady, false) + "; exec " + command;
}

Status wait_ready(Viewer& viewer) {
  QUARN_TRY_ASSIGN(auto ready, viewer.wait_marker(kReady, std::chrono::seconds(20)));
  if (!ready) return fail("the session never showed it was ready");
  return {};
}

Result<EchoSession> echo_session(Result<std::unique_ptr<Viewer>> viewer) {
  if (!viewer) return fail(viewer.error());
  if (auto ready = wait_ready(**viewer); !ready) return fail("the echo session never started");
  QUARN_TRY((*viewer)->settle(milliseconds(20)));
  return EchoSession{std::move(*viewer)};
}


Status echo_keys(EchoSession& session, int keys) {
  Viewer& v = *session.viewer;
  for (int k = 0; k < keys; ++k, ++session.typed) {
    // Each line holds every letter once, so a redraw of the line never shows
    // the letter being waited for before its echo.
    int column = session.typed % 26;
    if (column == 0 && session.typed > 0) {
      QUARN_TRY(v.type("\r\n"));
      QUARN_TRY(v.settle(milliseconds(5)));
    }
    char c = static_cast<char>('a' + column);
    auto start = Clock::now();
    QUARN_TRY(v.type(std::string_view(&c, 1)));
    QUARN_TRY_ASSIGN(auto echoed, v.wait_char(c, std::chrono::seconds(5)));
    if (!echoed) return fail(std::string("no echo of ") + c);
    session.ms.push_back(ms_since(start));
    QUARN_TRY(v.settle(milliseconds(1)));
  }
  return {};
}

std::vector<Result<EchoFigures>> echo_latency(const std::vector<Host*>& hosts, int samples) {
  std::vector<Result<EchoSession>> sessions;
  for (Host* host : hosts) sessions.push_back(host ? echo_session(host->open(0, raw_then("cat"))) : Result<EchoSession>(fail("no host")));
  std::vector<std::optional<std::string>> failed(hosts.size());
  for (int done = 0; done < samples; done += kEchoBlock) {
    const int keys = std::min(kEchoBlock, samples - done);
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      if (!sessions[i] || failed[i]) continue;
      if (auto typed = echo_keys(*sessions[i], keys); !typed) failed[i] = typed.error();
    }
  }
  std::vector<Result<EchoFigures>> figures;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (!sessions[i]) figures.push_back(fail(sessions[i].error()));
    else if (failed[i]) figures.push_back(fail(*failed[i]));
    else figures.push_back(EchoFigures{percentile(sessions[i]->ms, 0.5), percentile(sessions[i]->ms, 0.99)});
  }
  return figures;
}

Result<AttachFigures> quarn_attach(Place& place, const std::string& kind, const std::string& fill_file, int samples) {
  QUARN_TRY_ASSIGN(auto daemon, QuarnDaemon::start(place));
  QUARN_TRY_ASSIGN(auto owner, QuarnViewer::connect(*daemon));
  const std::string uuid = uuid_for(1);
  QUARN_TRY(owner->spawn(uuid, kind, fill_command(fill_file)));
  auto filled = owner->wait_marker(kDone, std::chrono::seconds(60));
  if (!filled || !*filled) return fail("the session never finished printing");
  AttachFigures figures;
  for (int i = 0; i < samples; ++i) {
    QUARN_TRY_ASSIGN(auto viewer, QuarnViewer::connect(*daemon));
    auto start = Clock::now();
    if (!viewer->send_attach(uuid)) return fail("Attach not sent");
    QUARN_TRY_ASSIGN(auto scrollback, viewer->until(protocol::FrameTag::Scrollback, std::chrono::seconds(10)));
    figures.ms.push_back(ms_since(start));
    figures.replayed_bytes = scrollback.size() - 16;
  }
  return figures;
}

Result<AttachFigures> tmux_attach(Place& place, const std::string& fill_file, int samples) {
  QUARN_TRY_ASSIGN(auto server, TmuxServer::start(place));
  QUARN_TRY(server->new_session("fill", fill_command(fill_file)));
  auto argv = server->attach_argv("fill");
  {
    QUARN_TRY_ASSIGN(auto first, start_terminal(argv, server->env()));
    auto filled = first->wait_marker(kDone, std::chrono::seconds(60));
    if (!filled || !*filled) return fail("the session never finished printing");
  }
  AttachFigures figures;
  for (int i = 0; i < samples; ++i) {
    auto start = Clock::now();
    QUARN_TRY_ASSIGN(auto viewer, start_terminal(argv, server->env()));
    QUARN_TRY_ASSIGN(auto drawn, viewer->wait_marker(kDone, std::chrono::seconds(10)));
    if (!drawn) return fail("the redraw never showed the last line");
    figures.ms.push_back(ms_since(start));
  }
  return figures;
}

Result<MemoryFigures> quarn_memory(Place& place, int sessions) {
  QUARN_TRY_ASSIGN(auto daemon, QuarnDaemon::start(place));
  QUARN_TRY_ASSIGN(auto viewer, QuarnViewer::connect(*daemon));
  MemoryFigures figures;
  for (int i = 1; i <= sessions; ++i) {
    QUARN_TRY(viewer->spawn_idle(uuid_for(i)));
    if (i == 1) figures.one_bytes = settled_rss(daemon->pid());
  }
  figures.many_bytes = settled_rss(daemon->pid());
  return figures;
}

Result<MemoryFigures> tmux_memory(Place& place, int sessions) {
  QUARN_TRY_ASSIGN(auto server, TmuxServer::start(place));
  MemoryFigures figures;
  for (int i = 1; i <= sessions; ++i) {
    QUARN_TRY(server->new_session("idle" + std::to_string(i), std::nullopt));
    if (i == 1) figures.one_bytes = settled_rss(server->pid());
  }
  figures.many_bytes = settled_rss(server->pid());
  return figures;
}

}  // namespace quarn::bench
