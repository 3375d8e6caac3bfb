#include "viewer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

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
    auto chunk = next_output(std::min(left_until(deadline), milliseconds(500)));
    if (!chunk) return fail(chunk.error());
    if (!chunk->empty()) {
      last_output = Clock::now();
    } else if (Clock::now() - last_output > stall) {
      return fail("no output for " + std::to_string(stall.count() / 1000) + " s before the closing marker");
    }
    ground_.feed(*chunk, 0);
    if (scan.feed(*chunk)) return true;
  } while (Clock::now() < deadline);
  return false;
}

Result<bool> Viewer::wait_char(char c, milliseconds limit) {
  auto deadline = Clock::now() + limit;
  do {
    auto chunk = next_output(left_until(deadline));
    if (!chunk) return fail(chunk.error());
    if (ground_.feed(*chunk, c)) return true;
  } while (Clock::now() < deadline);
  return false;
}

Status Viewer::settle(milliseconds quiet) {
  for (;;) {
    auto chunk = next_output(quiet);
    if (!chunk) return fail(chunk.error());
    if (chunk->empty()) return {};
    ground_.feed(*chunk, 0);
  }
}

Result<std::string_view> TerminalViewer::next_output(milliseconds limit) {
  pollfd p{process_->master_fd(), POLLIN, 0};
  int rc = ::poll(&p, 1, static_cast<int>(limit.count()));
  if (rc < 0 && errno == EINTR) return std::string_view{};
  if (rc == 0) return std::string_view{};
  ssize_t n = ::read(p.fd, buf_.data(), buf_.size());
  if (n <= 0) return fail("the terminal's program ended");
  return std::string_view(buf_.data(), static_cast<std::size_t>(n));
}

Result<std::unique_ptr<Viewer>> start_terminal(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& env) {
  auto process = PtyProcess::start(argv, env);
  if (!process) return fail(process.error());
  return std::unique_ptr<Viewer>(new TerminalViewer(std::move(*process)));
}

}  // namespace quarn::bench
