#pragma once
// A real quarn-relay on a free loopback port, stopped when the test ends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/unique_fd.h"
#include "support/daemon_process.h"
#include "support/temp_dir.h"

namespace quarn::test {

inline std::string relay_bin() {
  return (std::filesystem::path(quarn_bin()).parent_path() / "relay" / "quarn-relay").string();
}

class RelayProcess {
 public:
  static constexpr std::chrono::seconds kReadyLimit{120};

  // `launcher`, when given, starts the relay: its words, then the relay's
  // path and arguments (e.g. a shell that lowers a limit first). `env` is
  // the relay's whole environment.
  explicit RelayProcess(std::vector<std::string> extra = {}, std::string listen = "127.0.0.1:0",
                        std::vector<std::string> launcher = {}, std::map<std::string, std::string> env = {})
      : extra_(std::move(extra)), launcher_(std::move(launcher)), env_(std::move(env)) {
    launch(listen);
  }
  int port() const { return port_; }
  ChildProcess& process() { return *process_; }

  // An outage: the relay is killed, as a crash or a power cut ends it, so
  // no endpoint hears a goodbye.
  // Its port is held meanwhile, so that no other program of a busy machine
  // takes it before the relay comes back (CI met a test's relay that could
  // not bind its UDP port again). A held UDP socket takes the endpoints'
  // packets in silence, as a machine that lost its power does; a TCP socket
  // that only binds refuses connections, as no socket does.
  void kill() {
    if (!process_->signal(SIGKILL)) return;
    process_->wait();
    held_udp_ = hold(SOCK_DGRAM);
    held_tcp_ = hold(SOCK_STREAM);
  }
  // A new relay on the port the first one had; false when it could not
  // have it again.
  bool start_again() {
    const int port = port_;
    held_udp_.reset();
    held_tcp_.reset();
    launch("127.0.0.1:" + std::to_string(port));
    return port_ == port;
  }

 private:
  void launch(const std::string& listen) {
    std::vector<std::string> args = launcher_;
    args.insert(args.end(), {relay_bin(), "--listen", listen});
    args.insert(args.end(), extra_.begin(), extra_.end());
    process_ = std::make_unique<ChildProcess>(args, env_, dir_.path(), dir_.path());
    // The relay says it serves once both its sockets are bound; a loaded
    // machine may take long to get it there, an ended relay never will.
    wait_for([&] { return process_->out().find('\n') != std::string::npos || !process_->running(); },
             kReadyLimit);
    std::string line = process_->out();
    auto colon = line.rfind(':');
    port_ = 0;
    if (line.rfind("listening on ", 0) == 0 && colon != std::string::npos) port_ = std::stoi(line.substr(colon + 1));
  }

  // A socket of `type` bound to the relay's port on loopback; none when
  // the port cannot be had (the relay then tries for itself).
  platform::UniqueFd hold(int type) const {
    platform::UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return {};
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
    return fd;
  }

  std::vector<std::string> extra_, launcher_;
  std::map<std::string, std::string> env_;
  TempDir dir_{"quarn-relay"};
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
  platform::UniqueFd held_udp_, held_tcp_;
};

}  // namespace quarn::test
