/*
 * Finds a node's record in the configuration and turns it into a remote target. The record is
 * copied inside the list callback and the target built after it returns, so the default relay is
 * fetched outside that callback.
 */
#include "remote/connect/configured_nodes.h"

#include <vector>

#include "common/unicode_text.h"

namespace quarn::remote {

std::optional<client::RemoteTarget> remote_target_of(const config::NodeConfig& node,
                                                     const std::function<std::string()>& default_relay) {
  if (node.kind != "remote" || !node.endpointId) return std::nullopt;
  client::RemoteTarget target;
  target.endpointId = *node.endpointId;
  // A relay of white space alone counts as none. The view points into `node`, so it is copied into
  // the target below.
  std::string_view relay = node.relayUrl ? trim_unicode_space(*node.relayUrl) : std::string_view{};
  target.relayUrl = !relay.empty() ? std::string(relay) : (default_relay ? default_relay() : std::string());
  target.insecureRelay = node.insecureRelay.value_or(false);
  return target;
}

client::NodeLookup configured_nodes(config::ConfigManager& config) {
  return [&config](std::string_view id) -> std::optional<client::RemoteTarget> {
    // Only the node's record is copied under the list's lock.
    auto configured = config.with_node_list([&](const std::vector<config::NodeConfig>& nodes) {
      std::optional<config::NodeConfig> found;
      for (const auto& candidate : nodes) {
        if (candidate.id == id) {
          found = candidate;
          break;
        }
      }
      return found;
    });
    if (!configured) return std::nullopt;
    // The relay function is read from the services at each lookup, not when the lookup is made.
    return remote_target_of(*configured, config.services().relay_url);
  };
}

}  // namespace quarn::remote
