#pragma once
// The start of the daemon up to serving: data folder, crash log, runtime
// folder, the single-instance lock and the daemon epoch.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/instance_lock.h"

namespace quarn::daemon {

struct DaemonStartup {
  std::filesystem::path data_dir;
  std::filesystem::path runtime_dir;  // private to this user
  std::string sid;                    // the user's name part of socket and lock
  std::filesystem::path socket_path;  // where the server listens
  // Held for the life of the process; empty when the lock file could not be
  // locked at all, in which case the daemon runs without the guard.
  std::optional<platform::InstanceLock> lock;
  std::string epoch;  // a new UUID v7 text at every start
};

// Everything before the server runs. Nothing when another daemon of this
// user holds the lock or answers on the socket (the caller ends quietly); a
// text for a fatal error.
Result<std::optional<DaemonStartup>> prepare_daemon();

// Prepares, runs the server, and reports a fatal error as one line
// "quarnd: {}" on standard error; false after such an error.
bool serve_pipe();

// Test-only: when this variable is set, the daemon writes "quarnd: epoch
// <epoch>" to standard error once it holds the lock, so tests can see that
// two starts have two epochs without a protocol client.
inline constexpr const char* kTestReportEpochVariable = "QUARN_TEST_REPORT_EPOCH";

}  // namespace quarn::daemon
