#pragma once
// A node's status as the front-end sees it: the payload of `node:state` and
// the elements of the `node_states` answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "protocol/handshake.h"

namespace quarn::client {

enum class NodeStatus : std::uint8_t {
  online,
  connecting,
  reconnecting,
  offline,
  relayOnly,
  versionSkewed,
  versionMismatch,
  unauthorized,
};

std::string_view node_status_name(NodeStatus status);

// What a fresh connection tells about its node, from its handshake.
struct NodeInfo {
  std::optional<std::string> daemonVersion;
  std::optional<protocol::SystemInfo> system;
};

struct NodeState {
  std::string nodeId;
  std::string status;  // the NodeStatus name
  std::optional<std::uint64_t> lastSeen;
  std::optional<std::string> daemonVersion;
  std::optional<protocol::SystemInfo> system;
  std::optional<std::uint32_t> attempt;  // left out when no attempt is held
  static constexpr auto json_record() {
    using N = NodeState;
    return json::record("NodeState", json::field("nodeId", &N::nodeId), json::field("status", &N::status),
                        json::field("lastSeen", &N::lastSeen),
                        json::field("daemonVersion", &N::daemonVersion),
                        json::field("system", &N::system),
                        json::field("attempt", &N::attempt, json::skip_if_absent));
  }
};

// All thirteen fields compared.
bool same_system(const protocol::SystemInfo& a, const protocol::SystemInfo& b);

}  // namespace quarn::client
