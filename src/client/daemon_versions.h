#pragma once
// The versions the application expects of a daemon, and what a fresh
// connection's handshake says about its node.

#include <optional>
#include <string>
#include <string_view>

#include "client/daemon_client.h"
#include "client/node_status.h"

namespace quarn::client {

inline constexpr std::string_view kAppVersion = "0.1.31";
inline constexpr std::string_view kRequiredDaemonVersion = "0.1.14";

// Present and equal byte for byte.
bool daemon_version_matches(const std::optional<std::string>& version);

// online for a daemon of the required version, versionMismatch otherwise.
NodeStatus connected_status(const DaemonClient& client);
NodeInfo node_info_of(const DaemonClient& client);

// Whether a handshake failure is its protocol check ("daemon proto N != app proto M").
bool is_protocol_mismatch(std::string_view hello_error);

}  // namespace quarn::client
