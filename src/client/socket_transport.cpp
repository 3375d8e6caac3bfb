#include "client/socket_transport.h"

namespace quarn::client {

namespace {

using protocol::IoErrorKind;

class SocketReader final : public protocol::InputStream {
 public:
  explicit SocketReader(std::shared_ptr<platform::LocalStream> stream) : stream_(std::move(stream)) {}
  protocol::IoResult<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
    auto got = stream_->read_some(buffer);
    if (!got) return protocol::io_fail(IoErrorKind::other, std::move(got).error());
    return *got;
  }

 private:
  std::shared_ptr<platform::LocalStream> stream_;
};

class SocketWriter final : public protocol::OutputStream {
 public:
  explicit SocketWriter(std::shared_ptr<platform::LocalStream> stream) : stream_(std::move(stream)) {}
  ~SocketWriter() override { stream_->shut_down(); }
  protocol::IoStatus write_all(std::span<const std::uint8_t> bytes) override {
    auto written = stream_->write_all(bytes);
    if (!written) return protocol::io_fail(IoErrorKind::other, std::move(written).error());
    return {};
  }
  // Every write goes straight to the socket.
  protocol::IoStatus flush() override { return {}; }

 private:
  std::shared_ptr<platform::LocalStream> stream_;
};

}  // namespace

StreamHalves split_local_stream(platform::LocalStream stream) {
  auto shared = std::make_shared<platform::LocalStream>(std::move(stream));
  return {std::make_unique<SocketReader>(shared), std::make_unique<SocketWriter>(shared)};
}

}  // namespace quarn::client
