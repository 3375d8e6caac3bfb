/*
 * Gives the byte streams their default read and write loops, built on the virtual read_some,
 * write_all and flush, and implements the in-memory streams on top of plain copies.
 */
#include "protocol/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace quarn::protocol {

namespace {
constexpr const char* kEarlyEof = "early eof";
}

IoStatus InputStream::read_exact(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    // A read may bring less than asked: with 10 bytes wanted and 4 received, the next call asks
    // for the remaining 6. An empty buffer succeeds without any read.
    QUARN_TRY_ASSIGN(auto got, read_some(buffer.subspan(done)));
    if (got == 0) return io_fail(IoErrorKind::unexpected_eof, kEarlyEof);
    done += got;
  }
  return {};
}

IoResult<std::size_t> OutputStream::write_gather(ByteParts parts, bool wait) {
  if (!wait) return std::size_t{0};
  std::size_t total = 0;
  for (auto part : parts) {
    if (part.empty()) continue;
    QUARN_TRY(write_all(part));
    total += part.size();
  }
  QUARN_TRY(flush());
  return total;
}

IoResult<std::size_t> MemoryInput::read_some(std::span<std::uint8_t> buffer) {
  std::size_t n = std::min(buffer.size(), remaining());
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (n != 0) std::memcpy(buffer.data(), bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

IoStatus MemoryInput::read_exact(std::span<std::uint8_t> buffer) {
  // Like a pipe, a short read still consumes what was there.
  if (buffer.size() > remaining()) {
    pos_ = bytes_.size();
    return io_fail(IoErrorKind::unexpected_eof, kEarlyEof);
  }
  if (!buffer.empty()) std::memcpy(buffer.data(), bytes_.data() + pos_, buffer.size());
  pos_ += buffer.size();
  return {};
}

IoStatus MemoryOutput::write_all(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return {};
}

}  // namespace quarn::protocol
