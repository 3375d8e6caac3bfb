#include "platform/local_socket.h"

#include "platform/os_error.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace quarn::platform {

namespace {

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return fail("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// What a connect to `path` finds: 0 when something accepts there, else the
// errno of the refusal.
int probe_connect(const sockaddr_un& addr) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return errno;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return 0;
  // A full backlog still means a listener is there.
  return errno == EAGAIN ? 0 : errno;
}

}  // namespace

bool local_socket_answers(const std::string& path) {
  auto addr = socket_address(path);
  return addr && probe_connect(*addr) == 0;
}

Result<std::size_t> LocalStream::read_some(std::span<std::uint8_t> buffer) {
  // A read that came back short emptied the socket, so the next one waits
  // before it asks: a typed key then costs one call to wait and one to read,
  // not a third that finds nothing. A full read asks again at once.
  bool wait_first = emptied_;
  for (;;) {
    if (wait_first) {
      // A thread blocked in recv waits on the queue that also wakes writers,
      // so it would wake each time the peer takes some of what the other
      // thread sent; poll wakes only for input, an end or an error.
      pollfd ready{fd_.get(), POLLIN, 0};
      while (::poll(&ready, 1, -1) < 0) {
        if (errno != EINTR) return fail(os_error_text(errno));
      }
    }
    ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n >= 0) {
      emptied_ = static_cast<std::size_t>(n) < buffer.size();
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) {
      wait_first = false;
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(os_error_text(errno));
    wait_first = true;
  }
}

Status LocalStream::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a vanished peer is an error here, never a signal.
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Status LocalStream::write_all(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body) {
  while (!head.empty()) {
    iovec parts[2] = {{const_cast<std::uint8_t*>(head.data()), head.size()},
                      {const_cast<std::uint8_t*>(body.data()), body.size()}};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = body.empty() ? 1 : 2;
    ssize_t n = ::sendmsg(fd_.get(), &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    auto sent = static_cast<std::size_t>(n);
    std::size_t from_head = std::min(sent, head.size());
    head = head.subspan(from_head);
    body = body.subspan(sent - from_head);
  }
  return write_all(body);
}

Result<std::size_t> LocalStream::send_parts(std::span<const std::span<const std::uint8_t>> parts, bool wait) {
  // At most IOV_MAX (1024) parts go in one call; the caller keeps below that.
  std::vector<iovec> iov;
  iov.reserve(parts.size());
  std::size_t total = 0;
  for (auto part : parts) {
    if (part.empty()) continue;
    iov.push_back({const_cast<std::uint8_t*>(part.data()), part.size()});
    total += part.size();
  }
  std::size_t sent = 0;
  std::size_t first = 0;  // the first iovec not wholly sent
  while (first < iov.size()) {
    msghdr msg{};
    msg.msg_iov = iov.data() + first;
    msg.msg_iovlen = std::min<std::size_t>(iov.size() - first, IOV_MAX);
    ssize_t n = ::sendmsg(fd_.get(), &msg, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (!wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return sent;
      return fail(os_error_text(errno));
    }
    auto left = static_cast<std::size_t>(n);
    sent += left;
    while (first < iov.size() && left >= iov[first].iov_len) left -= iov[first++].iov_len;
    if (first < iov.size()) {
      iov[first].iov_base = static_cast<std::uint8_t*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
    if (!wait && sent < total) return sent;
  }
  return sent;
}

void LocalStream::shut_down() {
  if (fd_.valid()) ::shutdown(fd_.get(), SHUT_RDWR);
}

Result<LocalListener> LocalListener::bind(const std::string& path) {
  QUARN_TRY_ASSIGN(auto addr, socket_address(path));

  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail("not a socket: " + path);
    // Only a socket nobody listens on any more is stale: the instance lock
    // alone cannot tell, since its file may have been deleted or replaced
    // under a live daemon.
    if (int probe = probe_connect(addr); probe != ECONNREFUSED) {
      if (probe == 0) return fail("a server already listens at " + path);
      return fail("probe socket " + path + ": " + os_error_text(probe));
    }
    if (::unlink(path.c_str()) != 0) return fail("remove stale socket " + path + ": " + os_error_text(errno));
  }

  LocalListener listener;
  listener.fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.fd_.valid()) return fail("socket: " + os_error_text(errno));
  if (::bind(listener.fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return fail("bind " + path + ": " + os_error_text(errno));
  // The folder is already owner-only; the file mode says the same to anyone
  // who inspects it.
  if (::chmod(path.c_str(), 0600) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return fail("chmod " + path + ": " + os_error_text(err));
  }
  if (::listen(listener.fd_.get(), 64) != 0) return fail("listen " + path + ": " + os_error_text(errno));
  listener.path_ = path;
  return listener;
}

Result<LocalStream, AcceptFailure> LocalListener::accept() {
  int fd;
  do {
    fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    bool fatal = err == EBADF || err == EINVAL || err == ENOTSOCK || err == EOPNOTSUPP || err == EFAULT;
    return fail(AcceptFailure{fatal, false, "accept: " + os_error_text(err)});
  }
  LocalStream stream{UniqueFd(fd)};
  auto uid = peer_uid(stream);
  if (!uid) return fail(AcceptFailure{false, false, uid.error()});
  if (*uid != ::geteuid())
    return fail(AcceptFailure{false, true, "refused a peer of uid " + std::to_string(*uid)});
  return stream;
}

Result<LocalStream> connect_local(const std::string& path) {
  QUARN_TRY_ASSIGN(auto addr, socket_address(path));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail("socket: " + os_error_text(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return fail("connect " + path + ": " + os_error_text(errno));
  return LocalStream(std::move(fd));
}

Result<unsigned> peer_uid(const LocalStream& stream) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(stream.fd_.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return fail("peer credentials: " + os_error_text(errno));
  return static_cast<unsigned>(cred.uid);
}

}  // namespace quarn::platform
