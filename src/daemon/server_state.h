#pragma once
// What the accept loop hands every connection: the shared daemon state and the
// few facts of the process the handshake reports.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "daemon/session_registry.h"
#include "platform/pty.h"
#include "protocol/handshake.h"
#include "protocol/listing.h"

namespace quarn::daemon {

inline constexpr const char* DAEMON_VERSION = "0.1.14";

// Set by Shutdown; read by the accept loop and the idle thread.
class ShutdownFlag {
 public:
  bool is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
  }
  void set() {
    std::lock_guard lock(mutex_);
    set_ = true;
  }

 private:
  mutable std::mutex mutex_;
  bool set_ = false;
};

struct ServerState {
  std::shared_ptr<SessionRegistry> registry = std::make_shared<SessionRegistry>();
  std::shared_ptr<ShutdownFlag> shutdown = std::make_shared<ShutdownFlag>();
  std::shared_ptr<const std::string> epoch = std::make_shared<const std::string>();
  std::uint32_t daemon_pid = 0;
  // The machine block of HelloOk; none until a provider is installed.
  std::function<std::optional<protocol::SystemInfo>()> system_info;
  // Where shells are forked (the process's spawner thread).
  platform::ForkRunner fork_runner;
  // The peers a node is connected with; none for the local daemon.
  std::function<std::vector<protocol::PeerStatus>()> peers_status;
  // Ends the process in order (every shell's group first).
  std::function<void(int code)> exit_process;
};

// Sink ids name connections for the life of the daemon: 1, 2, 3, ...
std::uint64_t next_sink_id();

}  // namespace quarn::daemon
