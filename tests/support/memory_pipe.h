/*
 * Writers append to an unbounded queue and wake the waiters; readers block until bytes arrive or
 * the pipe closes, then take from the front. One mutex guards both the bytes and the closed flag.
 */
#pragma once
// One direction of a blocking byte stream in memory, for two threads that
// talk as the ends of a connection do.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "protocol/byte_stream.h"

namespace quarn::test {

class Pipe final : public protocol::InputStream, public protocol::OutputStream {
 public:
  protocol::IoResult<std::size_t> read_some(std::span<std::uint8_t> out) override {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !bytes_.empty(); });
    // Takes what is there instead of waiting to fill out: 3 queued bytes and room for 8 give 3.
    // Bytes queued before close still drain; after them reads return 0.
    std::size_t n = std::min(out.size(), bytes_.size());
    std::copy_n(bytes_.begin(), n, out.begin());
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  protocol::IoStatus write_all(std::span<const std::uint8_t> in) override {
    std::lock_guard lock(mutex_);
    if (closed_) return protocol::io_fail(protocol::IoErrorKind::other, "closed");
    bytes_.insert(bytes_.end(), in.begin(), in.end());
    ready_.notify_all();
    return {};
  }
  protocol::IoStatus flush() override { return {}; }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }
  bool wait_bytes(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Also true for a closed, empty pipe, so true does not promise bytes.
    return ready_.wait_for(lock, timeout, [&] { return closed_ || !bytes_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::uint8_t> bytes_;
  bool closed_ = false;
};

}  // namespace quarn::test
