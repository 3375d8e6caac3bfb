#pragma once
// The records of config.json and nodes.json.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace quarn::config {

struct NodeConfig {
  std::string id;
  std::string name;
  std::string kind;
  std::optional<std::string> endpointId;
  std::optional<std::string> relayUrl;
  std::optional<bool> insecureRelay;

  static constexpr auto json_record() {
    using N = NodeConfig;
    return json::record("NodeConfig", json::field("id", &N::id), json::field("name", &N::name),
                        json::field("kind", &N::kind),
                        json::field("endpointId", &N::endpointId, json::defaulted, json::skip_if_absent),
                        json::field("relayUrl", &N::relayUrl, json::defaulted, json::skip_if_absent),
                        json::field("insecureRelay", &N::insecureRelay, json::defaulted, json::skip_if_absent));
  }
  bool operator==(const NodeConfig&) const = default;
};

struct NodesFile {
  std::uint32_t version = 0;
  std::vector<NodeConfig> nodes;

  static constexpr auto json_record() {
    return json::record("NodesFile", json::field("version", &NodesFile::version, json::defaulted),
                        json::field("nodes", &NodesFile::nodes, json::defaulted));
  }
};

// `nodes` is the node list of an older layout: read so that it can be moved
// to nodes.json, never written back.
struct GlobalConfig {
  std::uint32_t version = 1;
  std::vector<std::string> quarnes;
  std::optional<std::string> activeQuarnId;
  bool sidebarCollapsed = false;
  bool railCollapsed = false;
  std::vector<NodeConfig> nodes;

  static constexpr auto json_record() {
    using G = GlobalConfig;
    return json::record(
        "GlobalConfig", json::field("version", &G::version),
        json::field("quarnes", &G::quarnes, json::defaulted),
        json::field("activeQuarnId", &G::activeQuarnId, json::defaulted),
        json::field("sidebarCollapsed", &G::sidebarCollapsed, json::defaulted),
        json::field("railCollapsed", &G::railCollapsed, json::defaulted),
        json::field("nodes", &G::nodes, json::defaulted,
                    json::skip_if([](const std::vector<NodeConfig>&) { return true; })));
  }
  bool operator==(const GlobalConfig&) const = default;
};

// What config.json reads as when it does not exist; the two layout flags are
// collapsed here but not in a file that lacks them.
GlobalConfig fresh_global_config();

}  // namespace quarn::config

QUARN_JSON_EXTERN(quarn::config::NodeConfig);
QUARN_JSON_EXTERN(quarn::config::NodesFile);
QUARN_JSON_EXTERN(quarn::config::GlobalConfig);
