#pragma once
// The bodies of the front-end's daemon commands: what the page gets as the
// command's JSON answer, or the failure text it rejects with.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "client/daemon_state.h"
#include "client/node_context.h"
#include "json/json.h"
#include "protocol/listing.h"

namespace quarn::client {

inline constexpr const char* kDaemonNotRunning = "quarnd is not running";
inline constexpr std::chrono::milliseconds kRestartExitWait{5'000};

struct DaemonStatus {
  bool running = false;
  std::uint64_t sessionCount = 0;  // live sessions
  std::optional<std::uint32_t> pid;
  std::optional<std::uint64_t> startedAt;  // milliseconds since the Unix epoch
  static constexpr auto json_record() {
    using D = DaemonStatus;
    return json::record("DaemonStatus", json::field("running", &D::running),
                        json::field("sessionCount", &D::sessionCount), json::field("pid", &D::pid),
                        json::field("startedAt", &D::startedAt));
  }
  bool operator==(const DaemonStatus&) const = default;
};

struct DaemonVersionInfo {
  std::string appVersion;
  std::optional<std::string> daemonVersion;
  std::string requiredDaemonVersion;
  std::uint64_t liveSessions = 0;
  bool matches = false;
  bool running = false;
  static constexpr auto json_record() {
    using D = DaemonVersionInfo;
    return json::record("DaemonVersionInfo", json::field("appVersion", &D::appVersion),
                        json::field("daemonVersion", &D::daemonVersion),
                        json::field("requiredDaemonVersion", &D::requiredDaemonVersion),
                        json::field("liveSessions", &D::liveSessions), json::field("matches", &D::matches),
                        json::field("running", &D::running));
  }
};

// Sessions whose alive flag is set; a failed listing counts none.
std::uint64_t live_session_count(DaemonClient& client);

// The local daemon's state; every failure reads as not running.
DaemonStatus daemon_status(const DaemonState& state);
// The local daemon's version against the required one; never fails.
DaemonVersionInfo daemon_version_info(const DaemonState& state);
// Stops the local daemon, waits for it to go and connects to a new one; the
// failure is the new connection's text, and "local" then has no client.
Result<DaemonStatus> daemon_restart(const NodeContext& context);
// The peers of the node's daemon, or of the local one when the node has no client.
Result<std::vector<protocol::PeerStatus>> daemon_peers(const DaemonState& state,
                                                       std::optional<std::string_view> node);
// The local daemon's sessions, fresh and unfiltered.
Result<std::vector<protocol::SessionInfo>> daemon_sessions(const DaemonState& state);

}  // namespace quarn::client
