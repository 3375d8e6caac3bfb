#pragma once
// The blocking byte streams frames travel on. The local socket and the
// overlay's streams implement these; memory streams serve encoding, decoding
// and tests.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/io_error.h"

namespace quarn::protocol {

using Bytes = std::vector<std::uint8_t>;

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Blocks until at least one byte arrived; 0 means the stream has ended.
  virtual IoResult<std::size_t> read_some(std::span<std::uint8_t> buffer) = 0;
  // Fills the whole buffer; an end of stream before that is an
  // unexpected_eof error "early eof". A transport with its own wording
  // for that may override.
  virtual IoStatus read_exact(std::span<std::uint8_t> buffer);
};

using ByteParts = std::span<const std::span<const std::uint8_t>>;

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Writes every byte or fails.
  virtual IoStatus write_all(std::span<const std::uint8_t> bytes) = 0;
  virtual IoStatus flush() = 0;
  // The parts in order, then a flush; the count of bytes taken. With `wait`
  // every byte is written or the call fails; without it only what the
  // transport takes at once, which may be nothing (the default, for a
  // transport that cannot tell).
  virtual IoResult<std::size_t> write_gather(ByteParts parts, bool wait);
};

// Reads from a borrowed span; the span must outlive the stream.
class MemoryInput final : public InputStream {
 public:
  explicit MemoryInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  IoResult<std::size_t> read_some(std::span<std::uint8_t> buffer) override;
  IoStatus read_exact(std::span<std::uint8_t> buffer) override;
  std::size_t consumed() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Appends to an owned buffer.
class MemoryOutput final : public OutputStream {
 public:
  IoStatus write_all(std::span<const std::uint8_t> bytes) override;
  IoStatus flush() override { return {}; }
  const Bytes& bytes() const { return bytes_; }
  Bytes take() { return std::move(bytes_); }
  void clear() { bytes_.clear(); }

 private:
  Bytes bytes_;
};

}  // namespace quarn::protocol
