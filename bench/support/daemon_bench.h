#pragma once
// What the daemon benchmarks share: a frame reader that takes the socket's
// bytes in large reads, session UUIDs, the handshake, a process's resident
// memory and the text file that sessions print.

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "protocol/frame_codec.h"
#include "support/daemon_harness.h"

namespace quarn::bench {

class BufferedInput final : public protocol::InputStream {
 public:
  explicit BufferedInput(int fd) : fd_(fd), buf_(1 << 16) {}

  // Whether a byte can be read within `timeout_ms` without blocking.
  bool has_input(int timeout_ms) {
    if (pos_ < len_) return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
  }

  protocol::IoResult<std::size_t> read_some(std::span<std::uint8_t> out) override {
    if (pos_ == len_) {
      // Asked first without waiting: after has_input the bytes are there,
      // and a viewer then makes one wait and one read per frame, as one that
      // reads a terminal does.
      ssize_t n = ::recv(fd_, buf_.data(), buf_.size(), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        // A client the daemon dropped for falling behind hears nothing more.
        if (!has_input(3000)) return std::size_t{0};
        n = ::recv(fd_, buf_.data(), buf_.size(), 0);
      }
      if (n <= 0) return std::size_t{0};
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    std::size_t n = std::min(out.size(), len_ - pos_);
    std::memcpy(out.data(), buf_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  int fd_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, len_ = 0;
};

inline std::string uuid_for(int i) {
  char text[37];
  std::snprintf(text, sizeof text, "0190a6c2-0000-7000-8000-%012d", i);
  return text;
}

// Hello, and its HelloOk.
inline bool hello(test::Client& c) {
  return c.send_json(protocol::FrameTag::Hello, protocol::Hello{1, "hello", 1, 1}) && c.next().has_value();
}

inline std::size_t rss_bytes(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      std::size_t kb = 0;
      in >> kb;
      return kb * 1024;
    }
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

// Printable text in lines of 80, so a terminal's output processing does the
// same work on every path.
inline void write_text_file(const std::string& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937 rng(7);
  std::string line(80, 'x');
  for (std::size_t written = 0; written < bytes; written += line.size()) {
    for (std::size_t i = 0; i + 1 < line.size(); ++i) line[i] = static_cast<char>('!' + rng() % 90);
    line.back() = '\n';
    out << line;
  }
}

}  // namespace quarn::bench
