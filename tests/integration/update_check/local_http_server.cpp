/*
 * Serves scripted HTTP replies on loopback, over TLS when a TestCa is given, and offers a bare
 * listening socket that accepts nothing. An acceptor thread polls the listening socket together
 * with a stop pipe and starts one thread per connection, which reads a single request head,
 * records it, looks up the reply by path and plays it out as its tail demands. Routes, recorded
 * heads and connection threads are shared under mu_. Shutdown depends on its order: raise the
 * flag, wake the pollers, join the acceptor, join the connections, and only then close the
 * descriptors.
 */
#include "local_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/thread.h"

namespace quarn::test {

namespace {

// One connection's byte pipe, TLS or plain; writes never raise SIGPIPE.
class Link {
 public:
  Link(int fd, const TestCa* ca) : fd_(fd) {
    if (!ca) return;
    gnutls_init(&tls_, GNUTLS_SERVER);
    gnutls_set_default_priority(tls_);
    gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, ca->server_credentials());
    gnutls_transport_set_int(tls_, fd);
    // GnuTLS would otherwise write with its own push function, where a client that hung up could
    // raise SIGPIPE and end the test process. The pointer argument carries the descriptor set just
    // above as an integer, so it is cast back and never dereferenced.
    gnutls_transport_set_push_function(tls_, [](gnutls_transport_ptr_t p, const void* data, size_t size) {
      return ::send(static_cast<int>(reinterpret_cast<intptr_t>(p)), data, size, MSG_NOSIGNAL);
    });
  }
  ~Link() {
    if (tls_) {
      // SHUT_WR sends the closing alert without waiting for the client's, so a client that does
      // not answer cannot hold up the close.
      gnutls_bye(tls_, GNUTLS_SHUT_WR);
      gnutls_deinit(tls_);
    }
    ::close(fd_);
  }
  bool handshake() {
    if (!tls_) return true;
    int rc;
    // Non-fatal results, such as an interruption or a warning alert, only mean that the handshake
    // must be called again.
    do rc = gnutls_handshake(tls_);
    while (rc < 0 && !gnutls_error_is_fatal(rc));
    return rc >= 0;
  }
  // Bytes read, 0 at the end, negative on failure.
  long read(char* buf, std::size_t n) {
    if (!tls_) return ::recv(fd_, buf, n, 0);
    long rc;
    do rc = gnutls_record_recv(tls_, buf, n);
    while (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED);
    return rc;
  }
  bool write(std::string_view data) {
    while (!data.empty()) {
      long rc = tls_ ? gnutls_record_send(tls_, data.data(), data.size())
                     : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      // Nothing has been removed from data yet, so the retry passes the same bytes again, as
      // GnuTLS requires after an interrupted send.
      if (tls_ && (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED)) continue;
      if (rc <= 0) return false;
      // A send may take only part of the data; the loop goes on with the remainder.
      data.remove_prefix(static_cast<std::size_t>(rc));
    }
    return true;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  gnutls_session_t tls_ = nullptr;
};

std::string status_line(int status) {
  const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : status >= 300 && status < 400 ? "Redirect" : "Status";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
}

}  // namespace

// A listening socket on 127.0.0.1 and an ephemeral port, or -1.
int listen_on_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below reads back which one. The
  // caller's port is written only on success.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

SilentListener::SilentListener() { fd_ = listen_on_loopback(port_); }

SilentListener::~SilentListener() {
  if (fd_ >= 0) ::close(fd_);
}

LocalHttpServer::LocalHttpServer(const TestCa* ca) : ca_(ca) {
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
  listen_fd_ = listen_on_loopback(port_);
  if (listen_fd_ < 0) return;
  auto t = platform::start_thread("quarn-test-http", "LocalHttpServer", [this] { accept_loop(); });
  if (t) {
    acceptor_ = std::move(*t);
  } else {
    ::close(listen_fd_);
    // Marks the descriptor as gone, so that the destructor does not close the same number a second
    // time.
    listen_fd_ = -1;
  }
}

LocalHttpServer::~LocalHttpServer() {
  stopping_ = true;
  // The byte is never read, so the pipe stays readable and this one write wakes the acceptor and
  // each connection waiting in poll.
  if (stop_pipe_[1] >= 0) (void)!::write(stop_pipe_[1], "x", 1);
  // Once the acceptor has ended, nothing can add to threads_, so the swap below catches all
  // connection threads.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    // The threads are joined outside the lock because serve() takes mu_ itself; joining with it
    // held could deadlock.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (int fd : stop_pipe_)
    if (fd >= 0) ::close(fd);
}

void LocalHttpServer::route(const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(reply);
}

std::string LocalHttpServer::url(const std::string& path) const {
  return std::string(ca_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> LocalHttpServer::request_heads() const {
  std::lock_guard lock(mu_);
  return heads_;
}

std::vector<std::string> LocalHttpServer::paths() const {
  std::vector<std::string> out;
  for (const std::string& head : request_heads()) {
    // For "GET /x HTTP/1.1" the first space is at 3, so start is 4; the next space is at 6, which
    // gives the two characters "/x". A query string stays part of the path.
    const std::size_t start = head.find(' ') + 1;
    out.push_back(head.substr(start, head.find(' ', start) - start));
  }
  return out;
}

void LocalHttpServer::accept_loop() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto t = platform::start_thread("quarn-test-conn", "LocalHttpServer", [this, fd] { serve(fd); });
    if (!t) {
      ::close(fd);
      continue;
    }
    std::lock_guard lock(mu_);
    threads_.push_back(std::move(*t));
  }
}

void LocalHttpServer::serve(int fd) {
  Link link(fd, ca_);
  if (!link.handshake()) return;
  std::string head;
  char buf[4096];
  // The whole head is searched after each read, so a blank line split across two reads is still
  // found.
  while (head.find("\r\n\r\n") == std::string::npos) {
    const long n = link.read(buf, sizeof buf);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  // Cuts off whatever arrived behind the blank line; the 4 keeps the terminator itself.
  head.resize(head.find("\r\n\r\n") + 4);
  ScriptedReply reply;
  {
    std::lock_guard lock(mu_);
    // Recorded before any reply byte is sent, so a client that has its answer will find its
    // request in request_heads(). The reply is copied under the same lock, which is then free
    // during slow writes and waits.
    heads_.push_back(head);
    const std::size_t start = head.find(' ') + 1;
    auto it = routes_.find(head.substr(start, head.find(' ', start) - start));
    if (it != routes_.end())
      reply = it->second;
    else
      reply = {404, {}, "no such path"};
  }
  using Tail = ScriptedReply::Tail;
  // Waits until the client closes its side or the server stops.
  auto wait_for_client = [&] {
    for (;;) {
      pollfd fds[2] = {{link.fd(), POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
      if (fds[0].revents && link.read(buf, sizeof buf) <= 0) return;
    }
  };
  // The client gets no byte at all, not even a status line, while its connection stays open.
  if (reply.tail == Tail::silent) return wait_for_client();

  std::string out = status_line(reply.status);
  for (const auto& h : reply.headers) out += h + "\r\n";
  if (reply.tail != Tail::endless) {
    // A complete body of 3 bytes announces 3. The other tails announce 103, so the client keeps
    // expecting 100 bytes that are never sent. An endless reply has no length at all.
    const std::size_t announced = reply.body.size() + (reply.tail == Tail::complete ? 0 : 100);
    out += "Content-Length: " + std::to_string(announced) + "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  out += reply.body;
  if (!link.write(out)) return;
  if (reply.tail == Tail::stall_in_body) return wait_for_client();
  if (reply.tail == Tail::endless) {
    const std::string chunk(16384, ' ');
    // Ends when the client goes away, which makes the write fail, or when the server is stopping.
    while (!stopping_ && link.write(chunk)) {
    }
  }
}

}  // namespace quarn::test
