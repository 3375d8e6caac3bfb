#pragma once
// Input for a pseudo-terminal that never makes its caller wait. What the
// terminal takes at once is written at once; the rest waits in a queue of
// this terminal's own, which a thread of its own writes as the program reads
// and which ends once the queue is empty. The queue has a bound: what does
// not fit under it is refused, and nothing already queued is ever dropped
// while the terminal lives.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/pty.h"

namespace quarn::platform {

// Room for a large paste whole (the page sends one in pieces of at most
// 1 Mi characters), while a program that reads nothing holds no more than
// this of the process's memory.
inline constexpr std::size_t kPtyInputBound = 8u << 20;

class PtyInput {
 public:
  // Makes the writer's terminal non-blocking (for every clone of it). `owner`
  // names the terminal in the queue thread's failure reports.
  static Result<PtyInput> create(PtyWriter writer, std::string owner, std::size_t bound = kPtyInputBound);

  PtyInput(PtyInput&&) noexcept = default;
  PtyInput& operator=(PtyInput&&) noexcept = default;
  // Drops what is still queued.
  ~PtyInput();

  // Never waits. Answers how many bytes were refused: the end of `bytes`
  // that found no room under the bound (and what was queued, should no
  // thread be had to write it); the bytes before are written or queued. On
  // a terminal nobody holds any more, input goes nowhere and none is refused.
  std::size_t offer(std::string_view bytes);
  // Bytes queued and not yet written.
  std::size_t queued() const;
  // Drops what is queued; the queue thread ends, later input goes nowhere.
  void close();

  struct State;

 private:
  explicit PtyInput(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Starts the queue thread; what is queued when none can start is refused
  // and counted in the answer.
  std::size_t start_writing();
  std::shared_ptr<State> state_;
};

}  // namespace quarn::platform
