#pragma once
// The per-user local socket: a Unix stream socket that only this user may
// reach. The folder it lives in is owner-only; the socket file is 0600, and
// every accepted peer's uid is checked against ours.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"
#include "platform/unique_fd.h"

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
  // The parts in order in one system call where the socket takes them: with
  // `wait`, every byte (or a failure); without, what it takes at once,
  // perhaps nothing. The count of bytes sent.
  Result<std::size_t> send_parts(std::span<const std::span<const std::uint8_t>> parts, bool wait);
  // Ends both directions, waking any thread blocked in a read or a write.
  void shut_down();
  bool valid() const { return fd_.valid(); }

 private:
  friend Result<unsigned> peer_uid(const LocalStream& stream);
  UniqueFd fd_;
  // The last read took less than it had room for: the socket was empty then.
  // Only the one thread that reads touches it.
  bool emptied_ = false;
};

struct AcceptFailure {
  // Only a listening socket that no longer works is fatal; a refused peer or
  // a passing shortage (descriptors, memory) is not.
  bool fatal = false;
  // A peer of another user, already closed: nothing is short, so the next
  // accept can follow at once.
  bool refused = false;
  std::string text;
};

class LocalListener {
 public:
  // Binds `path`, replacing a stale socket file left by a daemon that died.
  // A socket that still accepts connections is never replaced, and anything
  // at `path` that is not a socket is refused.
  static Result<LocalListener> bind(const std::string& path);

  // Waits for the next connection from this user. A peer of another user is
  // closed at once and reported as a non-fatal failure.
  Result<LocalStream, AcceptFailure> accept();

  const std::string& path() const { return path_; }

 private:
  UniqueFd fd_;
  std::string path_;
};

Result<LocalStream> connect_local(const std::string& path);

// Whether something accepts connections at `path` now. The probe connection
// is closed at once, before it could say anything.
bool local_socket_answers(const std::string& path);

// The uid of the process at the other end of a connected local socket.
Result<unsigned> peer_uid(const LocalStream& stream);

}  // namespace quarn::platform
