#pragma once
// A stream whose first bytes were already read to tell what the peer wants:
// they are given again, then the rest of the stream.

#include <memory>

#include "protocol/byte_stream.h"

namespace quarn::node {

class ReplayInput final : public protocol::InputStream {
 public:
  ReplayInput(protocol::Bytes first, protocol::InputStream& rest) : first_(std::move(first)), rest_(rest) {}
  protocol::IoResult<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
    if (pos_ < first_.size()) {
      std::size_t n = std::min(buffer.size(), first_.size() - pos_);
      std::copy_n(first_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buffer.begin());
      pos_ += n;
      return n;
    }
    return rest_.read_some(buffer);
  }

 private:
  protocol::Bytes first_;
  std::size_t pos_ = 0;
  protocol::InputStream& rest_;
};

}  // namespace quarn::node
