#pragma once
// Finding what a session printed in a client's stream: a marker text that may
// be split across reads, and single characters shown as text rather than
// inside a terminal control sequence.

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
