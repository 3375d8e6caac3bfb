#pragma once
// The local socket as the byte stream a connection runs on.

#include "platform/local_socket.h"
#include "protocol/byte_stream.h"

namespace quarn::daemon {

class SocketStream final : public protocol::InputStream, public protocol::OutputStream {
 public:
  explicit SocketStream(platform::LocalStream stream) : stream_(std::move(stream)) {}
  protocol::IoResult<std::size_t> read_some(std::span<std::uint8_t> buffer) override;
  protocol::IoStatus write_all(std::span<const std::uint8_t> bytes) override;
  protocol::IoStatus flush() override { return {}; }
  void shut_down() { stream_.shut_down(); }

 private:
  platform::LocalStream stream_;
};

}  // namespace quarn::daemon
