#pragma once
// Finding what a session printed in a client's stream: a marker text that may
// be split across reads, and single characters shown as text rather than
// inside a terminal control sequence.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quarn::bench {

class MarkerScan {
 public:
  explicit MarkerScan(std::string marker) : marker_(std::move(marker)) {}
  // Whether the marker has now appeared, counting the bytes fed before.
  bool feed(std::string_view chunk);

 private:
  std::string marker_;
  std::string carry_;  // the last marker-length - 1 bytes seen
};

// Checks that a session's stream, after any number of leading `skip` texts,
// is exactly `expected` and then the closing marker: every byte, in order.
// What follows the marker is not looked at.
class ExactStream {
 public:
  ExactStream(std::shared_ptr<const std::string> expected, std::string skip, std::string marker)
      : expected_(std::move(expected)), skip_(std::move(skip)), tail_(std::move(marker)) {}
  // The first difference, as a text; empty while the stream agrees.
  std::string feed(std::string_view chunk);
  // The server said it skipped `bytes` of the stream here (its client fell
  // behind): the check goes on that far ahead. Empty, or why it cannot.
  std::string skip(std::uint64_t bytes);
  // Whether everything expected, the marker included, has arrived.
  bool complete() const { return pos_ == expected_->size() + tail_.size(); }

 private:
  char expected_at(std::size_t i) const { return i < expected_->size() ? (*expected_)[i] : tail_[i - expected_->size()]; }
  std::shared_ptr<const std::string> expected_;
  std::string skip_;
  std::string tail_;
  std::size_t skip_pos_ = 0;  // how much of a leading skip text has been seen
  bool skipping_ = true;
  bool started_ = false;
  std::size_t pos_ = 0;
};

// A multiplexer redraws with escape sequences whose letters must not count as
// an echo, so the state carries over from one chunk to the next.
class GroundText {
 public:
  // Whether `wanted` appears as text in the chunk (0: only follow the state).
  bool feed(std::string_view chunk, char wanted);

 private:
  enum class State { ground, escape, intermediate, csi, string, string_escape };
  State state_ = State::ground;
};

}  // namespace quarn::bench
