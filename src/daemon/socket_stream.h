#pragma once
// The local socket as the byte stream a connection runs on.

#include <array>

#include "platform/local_socket.h"
#include "protocol/byte_stream.h"

namespace quarn::daemon {

class SocketStream final : public protocol::InputStream, public protocol::OutputStream {
 public:
  explicit SocketStream(platform::LocalStream stream) : stream_(std::move(stream)) {}
  protocol::IoResult<std::size_t> read_some(std::span<std::uint8_t> buffer) override;
  protocol::IoStatus write_all(std::span<const std::uint8_t> bytes) override;
  protocol::IoStatus flush() override;
  void shut_down() { stream_.shut_down(); }

 private:
  // A frame's length and tag wait here to leave with its payload in one
  // system call; flush sends whatever still waits.
  std::array<std::uint8_t, 16> pending_{};
  std::size_t pending_size_ = 0;
  platform::LocalStream stream_;
};

}  // namespace quarn::daemon
