#pragma once
// Streams for tests: one that hands out its bytes a few at a time, as a
// socket does, and one that fails at a chosen write step.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/byte_stream.h"

namespace quarn::protocol::testing {

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

class TrickleInput final : public InputStream {
 public:
  TrickleInput(Bytes bytes, std::size_t step) : bytes_(std::move(bytes)), step_(step) {}
  IoResult<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
    std::size_t n = std::min({buffer.size(), step_, bytes_.size() - pos_});
    if (n) std::memcpy(buffer.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  std::size_t consumed() const { return pos_; }

 private:
  Bytes bytes_;
  std::size_t step_;
  std::size_t pos_ = 0;
};

// Fails the write call numbered `fail_at` (0-based; the flush counts as the
// call after the last write) with a transport error; records what got through.
class FailingOutput final : public OutputStream {
 public:
  explicit FailingOutput(int fail_at) : fail_at_(fail_at) {}
  IoStatus write_all(std::span<const std::uint8_t> bytes) override {
    if (calls_++ == fail_at_) return io_fail(IoErrorKind::other, "Broken pipe (os error 32)");
    written_.insert(written_.end(), bytes.begin(), bytes.end());
    return {};
  }
  IoStatus flush() override {
    if (calls_++ == fail_at_) return io_fail(IoErrorKind::other, "Broken pipe (os error 32)");
    flushed_ = true;
    return {};
  }
  const Bytes& written() const { return written_; }
  bool flushed() const { return flushed_; }

 private:
  int fail_at_;
  int calls_ = 0;
  Bytes written_;
  bool flushed_ = false;
};

}  // namespace quarn::protocol::testing
