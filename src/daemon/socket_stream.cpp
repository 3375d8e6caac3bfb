#include "daemon/socket_stream.h"

namespace quarn::daemon {

protocol::IoResult<std::size_t> SocketStream::read_some(std::span<std::uint8_t> buffer) {
  auto got = stream_.read_some(buffer);
  if (!got.ok()) return protocol::io_fail(protocol::IoErrorKind::other, got.error());
  return *got;
}

protocol::IoStatus SocketStream::write_all(std::span<const std::uint8_t> bytes) {
  auto written = stream_.write_all(bytes);
  if (!written.ok()) return protocol::io_fail(protocol::IoErrorKind::other, written.error());
  return {};
}

}  // namespace quarn::daemon
