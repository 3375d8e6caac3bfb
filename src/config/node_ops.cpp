/*
 * Lists, adds, edits, removes and pairs nodes, with nodes.json as the starting point of each
 * change. Adding and editing check their fields first and pairing runs its handshake first; like
 * removal, they then hand a small edit to one shared helper. That helper gives the edit a list
 * freshly read from disk, so an edit must not rely on what memory holds. Listing is the exception:
 * it answers from the held list without reading the file.
 */
#include "config/node_ops.h"

#include <algorithm>

#include "common/unicode_text.h"
#include "common/uuid.h"
#include "config/config_files.h"
#include "remote/address/endpoint_id.h"
#include "remote/address/url_text.h"

namespace quarn::config {
namespace {

// Reads nodes.json, applies `change` to its list, writes it and replaces the
// held list, with the node-list lock held throughout. A failure at any step
// leaves the file and the held list as they were.
template <class T, class Change>
Result<T> change_node_list(ConfigManager& manager, Change&& change) {
  // One lock spans the read and the write, so two changes in this process cannot start from the
  // same file content and lose one of the results.
  return manager.with_node_list([&](std::vector<NodeConfig>& held) -> Result<T> {
    QUARN_TRY_ASSIGN(auto path, data_file_path(NODES_FILE_NAME));
    QUARN_TRY_ASSIGN(auto list, load_nodes_file(path));
    Result<T> answer = change(list);
    if (!answer) return answer;
    QUARN_TRY(save_nodes(list));
    // The list is moved away here, so `change` must answer with a copy of a node, not with a
    // pointer into the list.
    held = std::move(list);
    return answer;
  });
}

// Gives change_node_list a value type for a change that has nothing to report.
struct NoValue {};

}  // namespace

Result<NodeFields> validate_node_fields(const ConfigManager& manager, std::string_view endpoint,
                                        std::string_view relay) {
  auto key = remote::parse_endpoint_id(trim_unicode_space(endpoint));
  if (!key) return fail("bad worker EndpointId: " + key.error());
  std::string relay_text(trim_unicode_space(relay));
  // The default passes through the same normalising as a typed address, so a malformed default
  // fails too.
  if (relay_text.empty()) relay_text = manager.services().relay_url();
  auto url = remote::normalize_absolute_url(relay_text);
  if (!url) return fail("bad relay url: " + url.error());
  return NodeFields{remote::endpoint_id_text(*key), std::move(*url)};
}

Result<std::vector<NodeConfig>> config_list_nodes(ConfigManager& manager) {
  // Returns a copy, which the caller can use after the lock is released.
  return manager.with_node_list([](const std::vector<NodeConfig>& held) { return held; });
}

Result<NodeConfig> config_add_node(ConfigManager& manager, std::string name,
                                   std::string_view endpoint_id, std::string_view relay_url,
                                   std::optional<bool> insecure_relay) {
  QUARN_TRY_ASSIGN(auto fields, validate_node_fields(manager, endpoint_id, relay_url));
  NodeConfig node{new_uuid_v7(), std::move(name),         "remote",
                  fields.endpointId, std::move(fields.relayUrl), insecure_relay};
  return change_node_list<NodeConfig>(manager, [&](std::vector<NodeConfig>& list) {
    list.push_back(node);
    return Result<NodeConfig>(node);
  });
}

Result<NodeConfig> config_update_node(ConfigManager& manager, std::string_view id,
                                      std::string name, std::string_view endpoint_id,
                                      std::string_view relay_url,
                                      std::optional<bool> insecure_relay) {
  QUARN_TRY_ASSIGN(auto fields, validate_node_fields(manager, endpoint_id, relay_url));
  return change_node_list<NodeConfig>(
      manager, [&](std::vector<NodeConfig>& list) -> Result<NodeConfig> {
        auto node = std::find_if(list.begin(), list.end(),
                                 [&](const NodeConfig& n) { return n.id == id; });
        if (node == list.end()) return fail("node not found");
        node->name = std::move(name);
        node->endpointId = fields.endpointId;
        node->relayUrl = fields.relayUrl;
        // An absent flag clears the stored one, and the field is then left out of the file. The
        // node's id and kind stay as they were.
        node->insecureRelay = insecure_relay;
        return *node;
      });
}

Status config_remove_node(ConfigManager& manager, std::string_view id) {
  QUARN_TRY(change_node_list<NoValue>(manager, [&](std::vector<NodeConfig>& list) {
    // An unknown id removes nothing and still succeeds.
    std::erase_if(list, [&](const NodeConfig& n) { return n.id == id; });
    return Result<NoValue>(NoValue{});
  }));
  return {};
}

Result<NodeConfig> config_pair_node(ConfigManager& manager, std::string_view name,
                                    std::string_view token) {
  // The handshake waits on the network, so it runs before the lock is taken.
  QUARN_TRY_ASSIGN(auto paired, manager.services().pair_with_token(token));
  std::string trimmed(trim_unicode_space(name));
  std::string new_id = new_uuid_v7();
  return change_node_list<NodeConfig>(manager, [&](std::vector<NodeConfig>& list) {
    // The comparison is on exact text, so both ids must be in the same canonical form. A match is
    // refreshed under its old id, and `new_id` goes unused.
    auto node = std::find_if(list.begin(), list.end(), [&](const NodeConfig& n) {
      return n.endpointId && *n.endpointId == paired.endpointId;
    });
    if (node != list.end()) {
      // A blank name keeps the existing one here, while a new node falls back to "worker".
      if (!trimmed.empty()) node->name = trimmed;
      node->relayUrl = paired.relayUrl;
      node->insecureRelay = paired.insecureRelay;
      return Result<NodeConfig>(*node);
    }
    list.push_back(NodeConfig{new_id, trimmed.empty() ? "worker" : trimmed, "remote",
                              paired.endpointId, paired.relayUrl, paired.insecureRelay});
    return Result<NodeConfig>(list.back());
  });
}

}  // namespace quarn::config
