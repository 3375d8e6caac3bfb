#pragma once
// A real quarn-relay on a free loopback port, stopped when the test ends.

#include <csignal>
#include <filesystem>
#include <string>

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
  void kill() {
    if (!process_->signal(SIGKILL)) return;
    process_->wait();
  }
  // A new relay on the port the first one had; false when it could not
  // have it again.
  bool start_again() {
    const int port = port_;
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

  std::vector<std::string> extra_, launcher_;
  std::map<std::string, std::string> env_;
  TempDir dir_{"quarn-relay"};
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

}  // namespace quarn::test
