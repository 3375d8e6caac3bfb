/*
 * Converts the global settings and the node list between records and JSON text, and loads and
 * stores them in the data folder. Reads treat a missing file as defaults or an empty list and pass
 * other errors up; saves build the whole text first, then hand it to write_atomic.
 */
#include "config/config_files.h"

#include "common/atomic_write.h"
#include "common/data_dir.h"
#include "config/text_file.h"

namespace quarn::config {

// The settings used while no global file exists; read_global_file returns them without writing
// them.
GlobalConfig fresh_global_config() {
  GlobalConfig record;
  record.version = 1;
  record.sidebarCollapsed = true;
  record.railCollapsed = true;
  return record;
}

Result<GlobalConfig> deserialize_global(std::string_view text) {
  return json::read<GlobalConfig>(text);
}

std::string serialize_global(const GlobalConfig& record) { return json::write_pretty(record); }

Result<std::vector<NodeConfig>> deserialize_nodes(std::string_view text) {
  QUARN_TRY_ASSIGN(auto file, json::read<NodesFile>(text));
  return std::move(file.nodes);
}

std::string serialize_nodes(const std::vector<NodeConfig>& nodes) {
  return json::write_pretty(NodesFile{1, nodes});
}

std::string serialize_node(const NodeConfig& node) { return json::write(node); }

Result<std::filesystem::path> data_file_path(std::string_view name) {
  QUARN_TRY_ASSIGN(auto dir, data_dir());
  // `name` must be relative, because joining an absolute path would discard the data folder.
  return dir / name;
}

Result<GlobalConfig> read_global_file() {
  QUARN_TRY_ASSIGN(auto path, data_file_path(GLOBAL_FILE_NAME));
  QUARN_TRY_ASSIGN(auto record, read_parsed_if_exists(path, deserialize_global));
  if (!record) return fresh_global_config();
  return std::move(*record);
}

Result<std::vector<NodeConfig>> load_nodes_file(const std::filesystem::path& path) {
  // An outer error ends the function here; an empty inner optional means there was no file.
  QUARN_TRY_ASSIGN(auto nodes, read_parsed_if_exists(path, deserialize_nodes));
  if (!nodes) return std::vector<NodeConfig>();
  return std::move(*nodes);
}

Status save_nodes(const std::vector<NodeConfig>& nodes) {
  std::string bytes = serialize_nodes(nodes);
  QUARN_TRY_ASSIGN(auto path, data_file_path(NODES_FILE_NAME));
  return write_atomic(path, bytes);
}

Status save_global(const GlobalConfig& record) {
  std::string bytes = serialize_global(record);
  QUARN_TRY_ASSIGN(auto path, data_file_path(GLOBAL_FILE_NAME));
  return write_atomic(path, bytes);
}

}  // namespace quarn::config
