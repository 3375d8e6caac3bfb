#pragma once
// Finding this machine's daemon: connect to the per-user socket, start
// `quarn --daemon` when no daemon holds the instance lock, wait for its
// socket, and hand the connection to a DaemonClient after the handshake.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "client/daemon_client.h"
#include "client/front_end.h"
#include "base/result.h"

namespace quarn::client {

inline constexpr std::chrono::milliseconds kLocalConnectWindow{5'000};
inline constexpr std::chrono::milliseconds kLocalRetryInterval{25};

struct LocalDaemonPaths {
  std::filesystem::path socket;
  std::filesystem::path lock;
};

// Both named from the user's SID text in the runtime folder, exactly as the
// daemon names them.
Result<LocalDaemonPaths> local_daemon_paths();

struct LocalConnectOptions {
  // The program started as the daemon; none means this process's own
  // executable. Only tests name another.
  std::optional<std::string> daemon_executable;
  ClientOptions client;
};

// Blocks until the connection and its handshake have succeeded or failed.
Result<DaemonClientPtr> connect_local_daemon(EventSinkPtr events, std::uint32_t app_pid,
                                             const LocalConnectOptions& options = {});

// Whether a daemon of this user holds its instance lock; never takes it.
// Every failure to probe reads as false.
bool daemon_running();

// Returns once no daemon holds the lock or the time-out has passed.
void wait_daemon_exit(std::chrono::milliseconds timeout);

// Starts `executable --daemon` (none: our own executable) detached from this
// process, so the daemon and its sessions outlive the application. The
// error is the operating system's text of the failed start.
Status spawn_daemon_process(const std::optional<std::string>& executable = std::nullopt);

}  // namespace quarn::client
