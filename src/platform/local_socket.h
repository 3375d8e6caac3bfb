#pragma once
// The per-user local socket: a Unix stream socket that only this user may
// reach. The folder it lives in is owner-only; the socket file is 0600, and
// every accepted peer's uid is checked against ours.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"
#include "platform/pty.h"

namespace quarn::platform {

// One connected stream. Reading and writing may happen on two threads at once.
class LocalStream {
 public:
  LocalStream() = default;
  explicit LocalStream(UniqueFd fd) : fd_(std::move(fd)) {}

  // Blocks until bytes arrive; 0 at the end of the stream.
  Result<std::size_t> read_some(std::span<std::uint8_t> buffer);
  Status write_all(std::span<const std::uint8_t> bytes);
  // Both parts in order, in as few system calls as the socket allows.
  Status write_all(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body);
  // Ends both directions, waking any thread blocked in a read or a write.
  void shut_down();
  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

struct AcceptFailure {
  // Only a listening socket that no longer works is fatal; a refused peer or
  // a passing shortage (descriptors, memory) is not.
  bool fatal = false;
  std::string text;
};

class LocalListener {
 public:
  // Binds `path`, replacing a stale socket file left by a daemon that died.
  // Call only while holding the instance lock, so a live daemon's socket is
  // never taken over. Anything at `path` that is not a socket is refused.
  static Result<LocalListener> bind(const std::string& path);

  // Waits for the next connection from this user. A peer of another user is
  // closed at once and reported as a non-fatal failure.
  Result<LocalStream, AcceptFailure> accept();

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  std::string path_;
};

Result<LocalStream> connect_local(const std::string& path);

// The uid of the process at the other end of a connected local socket.
Result<unsigned> peer_uid(const LocalStream& stream);

}  // namespace quarn::platform
