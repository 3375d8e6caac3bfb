#include "daemon/socket_stream.h"

#include <algorithm>

namespace quarn::daemon {

protocol::IoResult<std::size_t> SocketStream::read_some(std::span<std::uint8_t> buffer) {
  auto got = stream_.read_some(buffer);
  if (!got.ok()) return protocol::io_fail(protocol::IoErrorKind::other, got.error());
  return *got;
}

protocol::IoStatus SocketStream::write_all(std::span<const std::uint8_t> bytes) {
  if (pending_size_ + bytes.size() <= pending_.size()) {
    std::copy(bytes.begin(), bytes.end(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_size_));
    pending_size_ += bytes.size();
    return {};
  }
  std::span<const std::uint8_t> head(pending_.data(), pending_size_);
  pending_size_ = 0;
  auto written = stream_.write_all(head, bytes);
  if (!written.ok()) return protocol::io_fail(protocol::IoErrorKind::other, written.error());
  return {};
}

protocol::IoStatus SocketStream::flush() {
  if (pending_size_ == 0) return {};
  std::span<const std::uint8_t> head(pending_.data(), pending_size_);
  pending_size_ = 0;
  auto written = stream_.write_all(head);
  if (!written.ok()) return protocol::io_fail(protocol::IoErrorKind::other, written.error());
  return {};
}

}  // namespace quarn::daemon
