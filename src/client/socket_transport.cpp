#include "client/socket_transport.h"

#include <algorithm>
#include <vector>

namespace quarn::client {

namespace {

using protocol::IoErrorKind;

// Takes the socket's bytes in large reads: a frame's length, tag and payload
// are three small reads, and a terminal printing fast sends thousands of
// frames a second, which unbuffered reads could not keep up with.
class SocketReader final : public protocol::InputStream {
 public:
  static constexpr std::size_t kBufferBytes = 64u << 10;

  explicit SocketReader(std::shared_ptr<platform::LocalStream> stream)
      : stream_(std::move(stream)), buffer_(kBufferBytes) {}
  protocol::IoResult<std::size_t> read_some(std::span<std::uint8_t> out) override {
    if (out.empty()) return std::size_t{0};
    if (start_ == end_) {
      // A read as large as the buffer goes straight into the caller's span.
      if (out.size() >= buffer_.size()) return read_into(out);
      auto got = read_into(buffer_);
      if (!got || *got == 0) return got;
      start_ = 0;
      end_ = *got;
    }
    std::size_t n = std::min(out.size(), end_ - start_);
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(start_), n, out.begin());
    start_ += n;
    return n;
  }

 private:
  protocol::IoResult<std::size_t> read_into(std::span<std::uint8_t> into) {
    auto got = stream_->read_some(into);
    if (!got) return protocol::io_fail(IoErrorKind::other, std::move(got).error());
    return *got;
  }

  std::shared_ptr<platform::LocalStream> stream_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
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
