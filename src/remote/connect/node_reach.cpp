/*
 * Reaches a configured node through a lookup made for each call, and rewords a failure so that it
 * names the node. The name is fetched only after a failure, in a separate pass over the node list.
 */
#include "remote/connect/node_reach.h"

#include <optional>
#include <string>

#include "client/node_resolution.h"
#include "remote/connect/configured_nodes.h"

namespace quarn::remote {
namespace {

std::string page_name_of(config::ConfigManager& config, std::string_view node) {
  auto name = config.with_node_list([&](const std::vector<config::NodeConfig>& nodes) -> std::optional<std::string> {
    for (const auto& candidate : nodes) {
      if (candidate.id == node) return candidate.name;
    }
    return std::nullopt;
  });
  // An id with no record, for instance one removed since the lookup, stands for itself.
  return name.value_or(std::string(node));
}

}  // namespace

Result<client::DaemonClientPtr> reach_configured_node(const client::NodeContext& context,
                                                      config::ConfigManager& config, std::string_view node) {
  auto reached = client::reach_node_client(context, configured_nodes(config), node);
  if (reached) return reached;
  return fail(client::unreachable_node_text(page_name_of(config, node), reached.error()));
}

}  // namespace quarn::remote
