#pragma once
// config.json and nodes.json in the data folder.

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/global_records.h"

namespace quarn::config {

inline constexpr std::string_view GLOBAL_FILE_NAME = "config.json";
inline constexpr std::string_view NODES_FILE_NAME = "nodes.json";

Result<GlobalConfig> deserialize_global(std::string_view text);
std::string serialize_global(const GlobalConfig& record);  // pretty, without `nodes`

Result<std::vector<NodeConfig>> deserialize_nodes(std::string_view text);
std::string serialize_nodes(const std::vector<NodeConfig>& nodes);  // pretty, version 1
std::string serialize_node(const NodeConfig& node);                 // compact

// config.json of the data folder; the fresh record when it does not exist.
Result<GlobalConfig> read_global_file();

// The nodes of a nodes.json file; an empty list when it does not exist.
Result<std::vector<NodeConfig>> load_nodes_file(const std::filesystem::path& path);

Status save_nodes(const std::vector<NodeConfig>& nodes);
Status save_global(const GlobalConfig& record);

Result<std::filesystem::path> data_file_path(std::string_view name);

}  // namespace quarn::config
