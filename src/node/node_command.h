#pragma once
// The command line of `quarnd`:
//   quarnd [run] [--data DIR] [--relay URL] [--insecure-relay]
//   quarnd pair [--data DIR] [--relay URL] [--insecure-relay] [--ttl SECONDS]
//   quarnd peers [list] [--data DIR]
//   quarnd peers remove ID [--data DIR]
//   quarnd id [--data DIR]

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace quarn::node {

enum class NodeAction { run, pair, peersList, peersRemove, showId, help };

struct NodeCommand {
  NodeAction action = NodeAction::run;
  std::optional<std::filesystem::path> data;  // default: "node" in the data folder
  std::optional<std::string> relay;           // default: QUARN_RELAY_URL, else the built-in relay
  bool insecure_relay = false;
  std::chrono::seconds ttl{600};
  std::string device;  // for peers remove
};

inline constexpr const char* kNodeUsage =
    "usage: quarnd [run] [--data DIR] [--relay URL] [--insecure-relay]\n"
    "       quarnd pair [--data DIR] [--relay URL] [--insecure-relay] [--ttl SECONDS]\n"
    "       quarnd peers [list] [--data DIR]\n"
    "       quarnd peers remove ID [--data DIR]\n"
    "       quarnd id [--data DIR]\n";

Result<NodeCommand> parse_node_command(const std::vector<std::string>& args);

}  // namespace quarn::node
