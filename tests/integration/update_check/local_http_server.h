#pragma once
// An HTTP/1.1 server on 127.0.0.1 and an ephemeral port, over TLS with a
// test authority's certificate or in plain text. Each path answers a scripted
// reply; the server records every request head it received.

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_ca.h"

namespace quarn::test {

struct ScriptedReply {
  enum class Tail {
    complete,         // headers, the whole body, close
    silent,           // nothing at all; waits until the client goes
    stall_in_body,    // headers announcing more, the body, then silence
    cut_short,        // headers announcing more, the body, close
    endless,          // headers without a length, then body bytes forever
  };
  int status = 200;
  std::vector<std::string> headers;  // extra header lines without line breaks
  std::string body;
  Tail tail = Tail::complete;
};

class LocalHttpServer {
 public:
  // TLS with `ca`'s server certificate, or plain HTTP when `ca` is null.
  explicit LocalHttpServer(const TestCa* ca);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  bool ok() const { return listen_fd_ >= 0; }
  void route(const std::string& path, ScriptedReply reply);
  // "https://127.0.0.1:{port}{path}" (http for a plain server).
  std::string url(const std::string& path) const;
  std::vector<std::string> request_heads() const;
  // Request targets in arrival order ("/a/b").
  std::vector<std::string> paths() const;

 private:
  void accept_loop();
  void serve(int fd);

  const TestCa* ca_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::map<std::string, ScriptedReply> routes_;
  std::vector<std::string> heads_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A socket that listens on 127.0.0.1 but never accepts: the kernel completes
// TCP connections to it, and nothing ever answers on them.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace quarn::test
