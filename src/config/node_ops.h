#pragma once
// The node list commands. nodes.json is the master: every change reads it,
// changes it, writes it and only then replaces the held list, all under the
// node-list lock.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_manager.h"

namespace quarn::config {

struct NodeFields {
  std::string endpointId;  // canonical: 64 lower-case hexadecimal digits
  std::string relayUrl;    // the URL's normal text
};

// Checks the endpoint id first; a blank relay address takes the default.
Result<NodeFields> validate_node_fields(const ConfigManager& manager, std::string_view endpoint,
                                        std::string_view relay);

Result<std::vector<NodeConfig>> config_list_nodes(ConfigManager& manager);
Result<NodeConfig> config_add_node(ConfigManager& manager, std::string name,
                                   std::string_view endpoint_id, std::string_view relay_url,
                                   std::optional<bool> insecure_relay);
Result<NodeConfig> config_update_node(ConfigManager& manager, std::string_view id,
                                      std::string name, std::string_view endpoint_id,
                                      std::string_view relay_url,
                                      std::optional<bool> insecure_relay);
Status config_remove_node(ConfigManager& manager, std::string_view id);
Result<NodeConfig> config_pair_node(ConfigManager& manager, std::string_view name,
                                    std::string_view token);

}  // namespace quarn::config
