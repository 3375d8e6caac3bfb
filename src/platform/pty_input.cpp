#include "platform/pty_input.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/thread.h"

namespace quarn::platform {

namespace {

// How long the queue thread waits for the terminal before it looks whether
// its owner has closed the queue meanwhile.
constexpr auto kWriteWait = std::chrono::milliseconds(250);

}  // namespace

struct PtyInput::State {
  State(PtyWriter w, std::string o, std::size_t b) : writer(std::move(w)), owner(std::move(o)), bound(b) {}

  PtyWriter writer;
  const std::string owner;
  const std::size_t bound;

  std::mutex mutex;
  std::deque<std::string> chunks;  // oldest first
  std::size_t head = 0;            // bytes of the oldest chunk already written
  std::size_t queued = 0;
  bool writing = false;  // a queue thread runs
  bool closed = false;
  bool gone = false;  // the terminal failed a write: nobody holds it any more

  void drop_all() {
    chunks.clear();
    head = 0;
    queued = 0;
  }

  // Writes queued input as far as the terminal takes it without waiting;
  // true once nothing is left to write. The writes never wait, so the lock
  // may be held across them.
  bool write_queued() {
    while (!chunks.empty()) {
      std::string_view rest = std::string_view(chunks.front()).substr(head);
      auto taken = writer.write_now(rest);
      if (!taken) {
        gone = true;
        drop_all();
        return true;
      }
      if (*taken == 0) return false;
      head += *taken;
      queued -= *taken;
      if (head == chunks.front().size()) {
        chunks.pop_front();
        head = 0;
      }
    }
    return true;
  }
};

namespace {

void write_until_empty(PtyInput::State& s) {
  for (;;) {
    {
      std::lock_guard lock(s.mutex);
      if (s.closed || s.write_queued()) {
        s.writing = false;
        return;
      }
    }
    // Without the lock: input offered meanwhile joins the queue.
    if (s.writer.wait_writable(kWriteWait)) continue;
    std::lock_guard lock(s.mutex);
    s.gone = true;
    s.drop_all();
    s.writing = false;
    return;
  }
}

}  // namespace

Result<PtyInput> PtyInput::create(PtyWriter writer, std::string owner, std::size_t bound) {
  QUARN_TRY(writer.set_nonblocking());
  return PtyInput(std::make_shared<State>(std::move(writer), std::move(owner), bound));
}

PtyInput::~PtyInput() {
  if (state_) close();
}

std::size_t PtyInput::offer(std::string_view bytes) {
  State& s = *state_;
  std::size_t refused = 0;
  {
    std::lock_guard lock(s.mutex);
    if (s.closed || s.gone) return 0;
    // Input queued before this goes first; with none, the terminal takes
    // what it can now.
    if (s.chunks.empty()) {
      auto taken = s.writer.write_now(bytes);
      if (!taken) {
        s.gone = true;
        return 0;
      }
      bytes.remove_prefix(*taken);
    }
    const std::size_t take = std::min(bytes.size(), s.bound - s.queued);
    refused = bytes.size() - take;
    if (take > 0) {
      s.chunks.emplace_back(bytes.substr(0, take));
      s.queued += take;
    }
    if (s.chunks.empty() || s.writing) return refused;
    s.writing = true;
  }
  return refused + start_writing();
}

std::size_t PtyInput::start_writing() {
  auto held = state_;
  auto thread = start_thread("quarn-pty-input", held->owner, [held] { write_until_empty(*held); });
  if (thread) {
    thread->detach();
    return 0;
  }
  // Without a thread the queue would never be written: it is refused, and
  // the next input tries again.
  std::lock_guard lock(held->mutex);
  const std::size_t dropped = held->queued;
  held->drop_all();
  held->writing = false;
  return dropped;
}

std::size_t PtyInput::queued() const {
  std::lock_guard lock(state_->mutex);
  return state_->queued;
}

void PtyInput::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->drop_all();
}

}  // namespace quarn::platform
