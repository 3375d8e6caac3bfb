#pragma once
// The local socket as the byte stream a connection runs on. Reads go through
// a buffer, so a small frame costs one system call; writes gather a batch of
// frames into one.

#include <vector>

#include "platform/local_socket.h"
#include "protocol/byte_stream.h"

namespace quarn::daemon {

class SocketStream final : public protocol::InputStream, public protocol::OutputStream {
 public:
  explicit SocketStream(platform::LocalStream stream) : stream_(std::move(stream)) {}
  protocol::IoResult<std::size_t> read_some(std::span<std::uint8_t> buffer) override;
  protocol::IoStatus write_all(std::span<const std::uint8_t> bytes) override;
  protocol::IoStatus flush() override { return {}; }
  protocol::IoResult<std::size_t> write_gather(protocol::ByteParts parts, bool wait) override;
  void shut_down() { stream_.shut_down(); }

 private:
  platform::LocalStream stream_;
  std::vector<std::uint8_t> read_room_ = std::vector<std::uint8_t>(64 * 1024);
  std::size_t read_pos_ = 0;
  std::size_t read_end_ = 0;
};

}  // namespace quarn::daemon
