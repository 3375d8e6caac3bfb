#pragma once
// An overlay link as the two blocking byte streams the daemon client runs
// over. Releasing the writing half closes the connection, so the reading
// half wakes and ends, as with the local socket.

#include <memory>

#include "protocol/byte_stream.h"
#include "remote/overlay_endpoint.h"

namespace quarn::remote {

class LinkReader final : public protocol::InputStream {
 public:
  explicit LinkReader(std::shared_ptr<Link> link) : link_(std::move(link)) {}
  protocol::IoResult<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
    return link_->read_some(buffer);
  }

 private:
  std::shared_ptr<Link> link_;
};

class LinkWriter final : public protocol::OutputStream {
 public:
  explicit LinkWriter(std::shared_ptr<Link> link) : link_(std::move(link)) {}
  ~LinkWriter() override { link_->close(); }
  protocol::IoStatus write_all(std::span<const std::uint8_t> bytes) override {
    return link_->write_all(bytes);
  }
  // Bytes are handed to the connection as they are written.
  protocol::IoStatus flush() override { return {}; }

 private:
  std::shared_ptr<Link> link_;
};

}  // namespace quarn::remote
