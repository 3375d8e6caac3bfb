#pragma once
// The real `quarn --daemon` in folders of its own, and a client that speaks
// frames to it over its socket. Every daemon started here is shut down (or,
// failing that, killed) when its harness object goes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "protocol/frame_codec.h"
#include "protocol/handshake.h"
#include "protocol/json_frame.h"
#include "support/child_launch.h"
#include "support/temp_dir.h"

namespace quarn::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::string sid_text() { return "S-1-22-1-" + std::to_string(::geteuid()); }

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string as_string(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// A byte stream over a socket descriptor, for the frame codec.
class FdStream final : public protocol::InputStream, public protocol::OutputStream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  protocol::IoResult<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
    for (;;) {
      ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return protocol::io_fail(protocol::IoErrorKind::other, std::strerror(errno));
    }
  }
  protocol::IoStatus write_all(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return protocol::io_fail(protocol::IoErrorKind::other, std::strerror(errno));
      }
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }
  protocol::IoStatus flush() override { return {}; }

 private:
  int fd_;
};

// One connection to the daemon.
class Client {
 public:
  explicit Client(const std::string& socket_path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    // The daemon binds before it listens; a moment's retry covers the gap.
    auto deadline = Clock::now() + 2s;
    while (!(connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) &&
           errno == ECONNREFUSED && Clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    stream_ = std::make_unique<FdStream>(fd_);
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Raw bytes, for frames the codec would refuse to write.
  bool send_raw(std::string_view bytes) { return stream_->write_all(as_bytes(bytes)).ok(); }
  bool send(protocol::FrameTag tag, std::string_view payload) {
    return protocol::write_frame(*stream_, tag, as_bytes(payload)).ok();
  }
  template <class Record>
  bool send_json(protocol::FrameTag tag, const Record& record) {
    auto frame = protocol::encode_json_frame(tag, record);
    return protocol::write_frame(*stream_, tag, frame.payload).ok();
  }

  // The next frame, or nothing when none came in time or the stream ended.
  std::optional<protocol::Frame> next(std::chrono::milliseconds timeout = 5000ms) {
    if (!wait_readable(timeout)) return std::nullopt;
    auto frame = protocol::read_frame(*stream_);
    if (!frame.ok()) return std::nullopt;
    return std::move(*frame);
  }

  // Frames until one with `tag` arrives; the others are kept in `skipped`.
  std::optional<protocol::Frame> until(protocol::FrameTag tag, std::chrono::milliseconds timeout = 5000ms,
                                       std::vector<protocol::Frame>* skipped = nullptr) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      auto frame = next(left);
      if (!frame) return std::nullopt;
      if (frame->tag == tag) return frame;
      if (skipped) skipped->push_back(std::move(*frame));
    }
    return std::nullopt;
  }

  template <class Record>
  std::optional<Record> expect_json(protocol::FrameTag tag, std::chrono::milliseconds timeout = 5000ms) {
    auto frame = next(timeout);
    if (!frame || frame->tag != tag) return std::nullopt;
    auto record = protocol::decode_json<Record>(frame->payload);
    if (!record.ok()) return std::nullopt;
    return std::move(*record);
  }

  // Like expect_json, but frames of other kinds (live output of a session
  // this client already watches) may come first and are passed over.
  template <class Record>
  std::optional<Record> until_json(protocol::FrameTag tag, std::chrono::milliseconds timeout = 5000ms) {
    auto frame = until(tag, timeout);
    if (!frame) return std::nullopt;
    auto record = protocol::decode_json<Record>(frame->payload);
    if (!record.ok()) return std::nullopt;
    return std::move(*record);
  }

  // True when the daemon closed the connection within the time.
  bool closed_by_peer(std::chrono::milliseconds timeout = 5000ms) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (!wait_readable(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())))
        return false;
      char buf[256];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
    return false;
  }

 private:
  bool wait_readable(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    int ms = static_cast<int>(std::max<long long>(0, timeout.count()));
    int rc;
    do {
      rc = ::poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::unique_ptr<FdStream> stream_;
};

// A daemon of its own: runtime, profile and home folders under one temporary
// folder, started from QUARN_BIN.
class Daemon {
 public:
  explicit Daemon(std::map<std::string, std::string> extra_env = {}) : extra_env_(std::move(extra_env)) {
    runtime_ = root_.path() / "run";
    profile_ = root_.path() / "profile";
    home_ = root_.path() / "home";
    for (const auto& dir : {runtime_, profile_, home_}) {
      std::filesystem::create_directories(dir);
      ::chmod(dir.c_str(), 0700);
    }
    socket_path_ = (runtime_ / ("quarn-" + sid_text() + ".sock")).string();
  }
  ~Daemon() { stop(); }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Starts the daemon and waits until its socket exists, without connecting,
  // so the first client a test makes is the daemon's first connection. A file
  // that a killed daemon left behind is not the new daemon's socket: that one
  // is bound anew and so has a new inode or change time.
  bool start() {
    struct stat left {};
    const bool stale = ::stat(socket_path_.c_str(), &left) == 0;
    const char* bin = std::getenv("QUARN_BIN");
    if (bin == nullptr) return false;
    std::vector<std::string> env = {
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "XDG_RUNTIME_DIR=" + runtime_.string(),
        "USERPROFILE=" + profile_.string(),
        "HOME=" + home_.string(),
        "SHELL=/bin/sh",
        "LC_ALL=C",
    };
    for (const auto& [k, v] : extra_env_) env.push_back(k + "=" + v);
    LaunchSpec spec;
    spec.program = bin;
    spec.args = {bin, "--daemon"};
    spec.env = std::move(env);
    spec.stderr_path = (root_.path() / "daemon.stderr").string();
    pid_ = launch_child(spec);
    auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      if (!running()) return false;
      struct stat st {};
      if (::stat(socket_path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
          (!stale || st.st_ino != left.st_ino || st.st_ctim.tv_sec != left.st_ctim.tv_sec ||
           st.st_ctim.tv_nsec != left.st_ctim.tv_nsec))
        return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_status_ = status;
      pid_ = -1;
      return false;
    }
    return true;
  }

  // Waits for the daemon to end by itself; its wait status, or nothing.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (!running()) return exit_status_;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // Ends the daemon as a crash would, leaving its socket file behind.
  void kill_hard() {
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  void stop() {
    if (!running()) return;
    {
      Client c(socket_path_);
      if (c.connected() && c.send_json(protocol::FrameTag::Hello, protocol::Hello{1, "hello", 1, 4242})) {
        c.next(2000ms);
        c.send(protocol::FrameTag::Shutdown, R"({"id":2,"op":"shutdown"})");
      }
    }
    if (wait_exit(5000ms)) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string stderr_text() const {
    std::ifstream in(root_.path() / "daemon.stderr");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }


  const std::string& socket_path() const { return socket_path_; }
  const std::filesystem::path& profile() const { return profile_; }
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& root() const { return root_.path(); }
  int pid() const { return pid_; }

 private:
  TempDir root_{"quarn-daemon"};
  std::filesystem::path runtime_, profile_, home_;
  std::string socket_path_;
  std::map<std::string, std::string> extra_env_;
  pid_t pid_ = -1;
  int exit_status_ = 0;
};

}  // namespace quarn::test
