#pragma once
// The terminals the application runs itself when no daemon can be had for
// a feather's node: numbered from 0 in a run, never reused, each with an
// output reader thread of its own that streams to the page's channel and,
// when the output ends, reports "pty:exit-status" with the shell's exit code
// (once it has one) and then "pty:exit" with the number.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/pty/local_session.h"
#include "app/pty/pty_ref.h"
#include "base/result.h"
#include "client/front_end.h"

namespace quarn::app {

inline constexpr const char* kTerminalNotFound = "terminal not found";

// How long a stopped shell gets to end after its hang-up before it is killed,
// and how often it is asked meanwhile.
inline constexpr std::chrono::milliseconds kStopGrace{1000};
inline constexpr std::chrono::milliseconds kStopPoll{50};
// How long after its output has ended a shell's exit status is waited for.
inline constexpr std::chrono::milliseconds kExitStatusWait{2000};

// One read of the output becomes one message of exactly those bytes.
inline constexpr std::size_t kLocalReadBuffer = 4096;

struct LocalSpawned {
  std::uint64_t id = 0;
  std::optional<std::uint32_t> pid;
};

class TerminalManager {
 public:
  // Starts the default shell on a console of the given size; its output
  // goes to `channel`, its end to `events`. With a credit the console is
  // read only while the page keeps up. The reader starts before the
  // terminal is recorded, so output (even the end) may come first.
  Result<LocalSpawned> spawn_local_session(client::EventSinkPtr events, const std::optional<std::string>& cwd,
                                           std::uint16_t cols, std::uint16_t rows, client::ByteChannelPtr channel,
                                           std::shared_ptr<client::OutputCredit> credit = nullptr);

  // In no defined order.
  std::vector<std::uint64_t> list_local_ids() const;
  // None for a text id, an unknown number and a shell without pid.
  std::optional<std::uint32_t> local_session_pid(const PtyRef& id) const;

  // Runs `use` on the terminal under the table lock; kTerminalNotFound when
  // no terminal has that id.
  Status with_session(std::uint64_t id, const std::function<Status(LocalSession&)>& use);
  // Takes the terminal out of the table; none when no terminal has that id.
  std::optional<LocalSession> take_session(std::uint64_t id);

  // Takes every terminal out and stops them all.
  void stop_all_sessions();

 private:
  std::atomic<std::uint64_t> next_id_{0};
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, LocalSession> sessions_;
};

// Hangs up each shell's process group, then polls every kStopPoll until each
// shell has ended; whatever still runs after kStopGrace is killed. Returns
// once every entry has been released.
void stop_local_sessions(std::vector<LocalSession> sessions);

}  // namespace quarn::app
