/*
 * Carries a connection's bytes over the local socket and turns its text errors into IoErrors of
 * kind `other`. Small reads are served from read_room_, between read_pos_ and read_end_, and the
 * socket is read only when that range is empty; writes pass straight through.
 */
#include "daemon/socket_stream.h"

#include <algorithm>
#include <cstring>

namespace quarn::daemon {

namespace {
quarn::Unexpected<protocol::IoError> transport_failure(const std::string& text) {
  return protocol::io_fail(protocol::IoErrorKind::other, text);
}
}  // namespace

protocol::IoResult<std::size_t> SocketStream::read_some(std::span<std::uint8_t> buffer) {
  if (read_pos_ == read_end_) {
    // A large read goes straight to its buffer; a small one fills ours, so
    // the frames that follow are already here.
    if (buffer.size() >= read_room_.size()) {
      auto got = stream_.read_some(buffer);
      if (!got.ok()) return transport_failure(got.error());
      return *got;
    }
    auto got = stream_.read_some(read_room_);
    if (!got.ok()) return transport_failure(got.error());
    // Both positions stay equal here, so the next call asks the socket again.
    if (*got == 0) return std::size_t{0};
    read_pos_ = 0;
    read_end_ = *got;
  }
  // May give less than asked: with 10 bytes left and room for 100, it returns 10.
  std::size_t n = std::min(buffer.size(), read_end_ - read_pos_);
  std::memcpy(buffer.data(), read_room_.data() + read_pos_, n);
  read_pos_ += n;
  return n;
}

protocol::IoStatus SocketStream::write_all(std::span<const std::uint8_t> bytes) {
  auto written = stream_.write_all(bytes);
  if (!written.ok()) return transport_failure(written.error());
  return {};
}

protocol::IoResult<std::size_t> SocketStream::write_gather(protocol::ByteParts parts, bool wait) {
  auto sent = stream_.send_parts(parts, wait);
  if (!sent.ok()) return transport_failure(sent.error());
  return *sent;
}

}  // namespace quarn::daemon
