#pragma once
// One client attached to one session, reading all it is sent: a terminal of
// ours on which a multiplexer's client (or the program itself) runs, or a
// connection to the daemon.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "output_scan.h"
#include "pty_process.h"

namespace quarn::bench {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class Viewer {
 public:
  virtual ~Viewer() = default;
  // The next piece of output within `limit` (empty when none came); a failure
  // once the output has ended.
  virtual Result<std::string_view> next_output(milliseconds limit) = 0;
  // Keys typed into the session.
  virtual Status type(std::string_view bytes) = 0;

  // Whether `marker` appeared within `limit`; a failure when nothing at all
  // came for `stall` before it (a client its server dropped hears no more).
  Result<bool> wait_marker(std::string_view marker, milliseconds limit, milliseconds stall = std::chrono::hours(1));
  // Whether `c` appeared as text within `limit`.
  Result<bool> wait_char(char c, milliseconds limit);
  // Reads until nothing has come for `quiet`.
  Status settle(milliseconds quiet);
  // From now on, wait_marker fails unless the stream is exactly `check`'s.
  void check_exact(ExactStream check) { exact_.emplace(std::move(check)); }
  // The output the server said it skipped for this client, which fell
  // behind it: the exact check steps over it, and the run says how much.
  std::uint64_t skipped_bytes() const { return skipped_; }

 protected:
  void server_skipped(std::uint64_t bytes) { gap_ += bytes; }

 private:
  std::uint64_t gap_ = 0;  // told, not yet stepped over
  std::uint64_t skipped_ = 0;
  GroundText ground_;
  std::optional<ExactStream> exact_;
};

class TerminalViewer final : public Viewer {
 public:
  explicit TerminalViewer(std::unique_ptr<PtyProcess> process) : process_(std::move(process)), buf_(1 << 16) {}
  Result<std::string_view> next_output(milliseconds limit) override;
  Status type(std::string_view bytes) override { return process_->type(bytes); }

 private:
  std::unique_ptr<PtyProcess> process_;
  std::vector<char> buf_;
};

// A client `argv` started on a terminal of ours, as a viewer.
Result<std::unique_ptr<Viewer>> start_terminal(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& env);

}  // namespace quarn::bench
