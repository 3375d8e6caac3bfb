/*
 * Checks on a client's output stream, which arrives in chunks cut at arbitrary places. Each class
 * keeps just enough state between feed() calls for a cut not to change its answer, so the chunks
 * have to be fed completely and in order.
 */
#include "output_scan.h"

#include <algorithm>

namespace quarn::bench {

bool MarkerScan::feed(std::string_view chunk) {
  const std::size_t keep = marker_.size() - 1;
  std::string joint = carry_;
  // Catches a marker split between reads. With the marker "DONE" and the chunks "xxDO" and "NE",
  // the carry is "xDO" and the joint "xDONE". The carry is always shorter than the marker, so a
  // match needs at least one new byte and an old one is not reported again.
  joint.append(chunk.substr(0, std::min(chunk.size(), keep)));
  bool found = joint.find(marker_) != std::string::npos || chunk.find(marker_) != std::string_view::npos;
  if (chunk.size() >= keep) {
    carry_.assign(chunk.substr(chunk.size() - keep));
  } else {
    carry_.append(chunk);
    // Short chunks add up: "abD" followed by "O" becomes "bDO", so a marker arriving byte by byte
    // is still found.
    if (carry_.size() > keep) carry_.erase(0, carry_.size() - keep);
  }
  return found;
}

std::string ExactStream::feed(std::string_view chunk) {
  if (!started_ && !chunk.empty()) {
    started_ = true;
    // The check may begin inside a leading line whose start was read before.
    for (std::size_t k = 1; k < skip_.size(); ++k) {
      if (chunk.starts_with(std::string_view(skip_).substr(k))) {
        chunk.remove_prefix(skip_.size() - k);
        break;
      }
    }
  }
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    char c = chunk[i];
    if (skipping_) {
      if (c == skip_[skip_pos_]) {
        if (++skip_pos_ == skip_.size()) skip_pos_ = 0;
        continue;
      }
      // A mismatch is the end of the leading texts only at a text's first byte. It follows that
      // the file must not begin with the byte the skip text begins with.
      if (skip_pos_ != 0) return "a leading line was cut short";
      skipping_ = false;
    }
    // What follows the marker (its line break) is not the file's.
    if (complete()) return {};
    if (c != expected_at(pos_))
      return "byte " + std::to_string(pos_) + " of the output differs from the file's";
    ++pos_;
  }
  return {};
}

std::string ExactStream::skip(std::uint64_t bytes) {
  if (skipping_) return "output was skipped before the file's first byte";
  // pos_ never passes the total, so the subtraction cannot wrap. With 100 bytes expected, a marker
  // of 5 and pos_ at 40, up to 65 bytes may be skipped.
  if (bytes > expected_->size() + tail_.size() - pos_) return "output was skipped past the closing marker";
  pos_ += bytes;
  return {};
}

// Does not stop at the first hit, since the state has to be followed to the end of the chunk for
// the next call. In ESC [ 3 1 m the final m closes the sequence and is not counted as text.
bool GroundText::feed(std::string_view chunk, char wanted) {
  bool found = false;
  for (char ch : chunk) {
    auto c = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::ground:
        if (c == 0x1b) state_ = State::escape;
        else if (wanted != 0 && ch == wanted) found = true;
        break;
      case State::escape:
        if (c == '[') state_ = State::csi;
        else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') state_ = State::string;
        else if (c >= 0x20 && c <= 0x2f) state_ = State::intermediate;
        else state_ = State::ground;
        break;
      case State::intermediate:
        if (c >= 0x30 && c <= 0x7e) state_ = State::ground;
        break;
      case State::csi:
        if (c >= 0x40 && c <= 0x7e) state_ = State::ground;
        break;
      case State::string:
        if (c == 0x07) state_ = State::ground;
        else if (c == 0x1b) state_ = State::string_escape;
        break;
      case State::string_escape:
        // Only a backslash after ESC ends the string; any other byte leaves it open.
        state_ = c == '\\' ? State::ground : State::string;
        break;
    }
  }
  return found;
}

}  // namespace quarn::bench
