/*
 * Waits on a session's output by pulling chunks from next_output until a marker or character
 * appears, time runs out or the output falls quiet. The waits share ground_ and feed it the chunks
 * they read, so its view of the stream carries over from one wait to the next.
 */
#include "viewer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quarn::bench {

namespace {
milliseconds left_until(Clock::time_point deadline) {
  return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}
}  // namespace

Result<bool> Viewer::wait_marker(std::string_view marker, milliseconds limit, milliseconds stall) {
  MarkerScan scan{std::string(marker)};
  auto deadline = Clock::now() + limit;
  auto last_output = Clock::now();
  do {
    // Waiting at most 500 ms at a time lets the stall check run long before a distant deadline.
    QUARN_TRY_ASSIGN(auto chunk, next_output(std::min(left_until(deadline), milliseconds(500))));
    if (!chunk.empty()) {
      last_output = Clock::now();
    } else if (Clock::now() - last_output > stall) {
      return fail("no output for " + std::to_string(stall.count() / 1000) + " s before the closing marker");
    }
    // The gap lies before this chunk, so the exact check must step over it first; the exchange
    // counts it only once.
    if (gap_ > 0) {
      if (exact_) {
        if (auto wrong = exact_->skip(gap_); !wrong.empty()) return fail(wrong);
      }
      skipped_ += std::exchange(gap_, 0);
    }
    ground_.feed(chunk, 0);
    if (exact_) {
      if (auto wrong = exact_->feed(chunk); !wrong.empty()) return fail(wrong);
    }
    if (scan.feed(chunk)) {
      if (exact_ && !exact_->complete()) return fail("the closing marker came before all the output");
      return true;
    }
  } while (Clock::now() < deadline);
  return false;
}

Result<bool> Viewer::wait_char(char c, milliseconds limit) {
  auto deadline = Clock::now() + limit;
  do {
    QUARN_TRY_ASSIGN(auto chunk, next_output(left_until(deadline)));
    if (ground_.feed(chunk, c)) return true;
  } while (Clock::now() < deadline);
  return false;
}

// The quiet period starts again after every chunk, and there is no overall limit.
Status Viewer::settle(milliseconds quiet) {
  for (;;) {
    QUARN_TRY_ASSIGN(auto chunk, next_output(quiet));
    if (chunk.empty()) return {};
    ground_.feed(chunk, 0);
  }
}

Result<std::string_view> TerminalViewer::next_output(milliseconds limit) {
  auto got = process_->read_within(buf_, limit);
  // Success without a value means the time ran out, while a read of 0 bytes means the end. The
  // view returned below points into buf_, which the next call reuses.
  if (got && !*got) return std::string_view{};
  if (!got || **got == 0) return fail("the terminal's program ended");
  return std::string_view(buf_.data(), **got);
}

Result<std::unique_ptr<Viewer>> start_terminal(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& env) {
  QUARN_TRY_ASSIGN(auto process, PtyProcess::start(argv, env));
  return std::unique_ptr<Viewer>(new TerminalViewer(std::move(process)));
}

}  // namespace quarn::bench
