#pragma once
// The configured nodes as node resolution looks them up: a node-list record
// turned into the target a remote connection needs.

#include <functional>
#include <optional>
#include <string>

#include "client/node_resolution.h"
#include "client/remote_target.h"
#include "config/config_manager.h"

namespace quarn::remote {

// The target of a configured node, when it is a remote node with an
// endpoint id; `default_relay` gives the relay of a node that names none.
std::optional<client::RemoteTarget> remote_target_of(const config::NodeConfig& node,
                                                     const std::function<std::string()>& default_relay);

// The first record of the node list with the id, with the configuration's
// default relay. The lookup holds `config` by reference: it must not
// outlive it.
client::NodeLookup configured_nodes(config::ConfigManager& config);

}  // namespace quarn::remote
