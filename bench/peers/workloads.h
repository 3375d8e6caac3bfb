#pragma once
// What the sessions run, and the figures taken from it: `cat` of a file up to
// a closing marker, a key echoed by `cat` on a raw terminal, a reattach to a
// full history, and the servers' memory with idle sessions.

#include <optional>
#include <string>
#include <vector>

#include "hosts.h"
#include "server_usage.h"

namespace quarn::bench {

// Coloured text: a colour change every few characters, reset at each line's end.
void write_colour_file(const std::string& path, std::size_t bytes);

struct CatFigures {
  double seconds = 0;
  // What the host's server spent meanwhile, when it has one.
  std::optional<ServerUsage> usage;
};
// Seconds from the start signal until every one of `sessions` sessions,
// each printing `file`, has shown its closing marker to its viewer.
Result<CatFigures> cat_seconds(Host& host, Place& place, const std::string& file, std::size_t bytes, int sessions);

// The shell text that puts the terminal in raw mode, shows that it is
// ready, and runs `command` in the shell's place; wait_ready waits for it.
std::string raw_then(const std::string& command);
Status wait_ready(Viewer& viewer);

// A session running `cat` on a raw terminal (raw_then("cat")), and the keys
// typed into it so far.
struct EchoSession {
  std::unique_ptr<Viewer> viewer;
  int typed = 0;
  std::vector<double> ms;
};
// Once the session is ready.
Result<EchoSession> echo_session(Result<std::unique_ptr<Viewer>> viewer);
// Types `keys` keys one at a time, each waited for as text in the viewer's
// output; the time of each is added to the session's.
Status echo_keys(EchoSession& session, int keys);

struct EchoFigures {
  double median_ms = 0;
  double p99_ms = 0;
};
// One key at a time, each waited for as text in the viewer's output, on one
// session of every host: the hosts take turns, kEchoBlock keys each, so a
// change in the machine's load meets them all alike. A null host, or one
// whose session fails, fails only its own figures.
inline constexpr int kEchoBlock = 25;
std::vector<Result<EchoFigures>> echo_latency(const std::vector<Host*>& hosts, int samples);

struct AttachFigures {
  std::vector<double> ms;
  std::size_t replayed_bytes = 0;
};
// Attach with offset 0 to a session of `kind` that printed `fill_file` (more
// than its ring): from the request until the whole Scrollback has been read.
Result<AttachFigures> quarn_attach(Place& place, const std::string& kind, const std::string& fill_file, int samples);
// tmux's client started against a session that printed `fill_file`: until its
// redraw has shown the last line.
Result<AttachFigures> tmux_attach(Place& place, const std::string& fill_file, int samples);

struct MemoryFigures {
  double one_bytes = 0;   // the server's resident memory with one idle session
  double many_bytes = 0;  // and with `sessions`
};
Result<MemoryFigures> quarn_memory(Place& place, int sessions);
Result<MemoryFigures> tmux_memory(Place& place, int sessions);

}  // namespace quarn::bench
