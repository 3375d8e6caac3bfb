#pragma once
// A configured node's client for a terminal, or why it cannot be had, in
// the words the page shows: the node named as the page names it, and the
// reason.

#include <string_view>

#include "base/result.h"
#include "client/daemon_client.h"
#include "client/node_context.h"
#include "config/config_manager.h"

namespace quarn::remote {

// Connects the node when needed (node resolution's rules); a failure reads
// "node <name> cannot be reached: <reason>", <name> being the node's
// configured name, else its id.
Result<client::DaemonClientPtr> reach_configured_node(const client::NodeContext& context,
                                                      config::ConfigManager& config, std::string_view node);

}  // namespace quarn::remote
