#include "config/project_list_ops.h"

#include <algorithm>

#include "common/uuid.h"
#include "config/config_files.h"
#include "config/text_file.h"

namespace quarn::config {
namespace {

// Runs `change` on the held global record and saves it, under the global
// lock. When no record is held yet config.json is read first, so that an
// existing one is never replaced by a fresh record, and one that does not
// read is reported instead of being overwritten. Only that file: the node
// list has nothing to do with a global setting. Nodes an older layout kept
// in config.json stay there until config_init moves them.
Status change_global(ConfigManager& manager, const std::function<Status(GlobalConfig&)>& change) {
  return manager.with_global([&](std::optional<GlobalConfig>& global) -> Status {
    if (!global) {
      QUARN_TRY_ASSIGN(auto record, read_global_file());
      global = std::move(record);
    }
    QUARN_TRY(change(*global));
    return save_global(*global);
  });
}

std::vector<std::string> listed_quarnes(ConfigManager& manager) {
  return manager.with_global([](auto& global) {
    return global ? global->quarnes : std::vector<std::string>();
  });
}

void cache_put(ConfigManager& manager, std::string_view id, const QuarnConfig& record) {
  manager.with_cache([&](auto& cache) { cache.insert_or_assign(std::string(id), record); });
}

}  // namespace

Result<GlobalConfig> config_init(ConfigManager& manager) {
  auto record = read_global_file();
  if (!record) return record;
  QUARN_TRY_ASSIGN(auto nodes_path, data_file_path(NODES_FILE_NAME));
  QUARN_TRY_ASSIGN(auto listed, read_parsed_if_exists(nodes_path, deserialize_nodes));

  std::vector<NodeConfig> nodes;
  if (!listed) {
    // An older layout kept the nodes in config.json; they move to their own file.
    if (!record->nodes.empty()) {
      QUARN_TRY(save_nodes(record->nodes));
      nodes = std::move(record->nodes);
    }
  } else {
    nodes = std::move(*listed);
  }
  record->nodes.clear();

  manager.with_node_list([&](auto& held) { held = std::move(nodes); });
  manager.with_global([&](auto& held) { held = *record; });
  return record;
}

// One project whose file cannot be read never hides the others: it is
// listed with its failure. A listed id that is no project id at all still
// fails the list, as nothing could be shown for it.
Result<std::vector<QuarnSummary>> config_list_quarnes(ConfigManager& manager) {
  std::vector<QuarnSummary> list;
  for (const std::string& id : listed_quarnes(manager)) {
    if (!is_valid_quarn_id(id)) return fail("invalid quarn id");
    auto record = load_quarn(manager, id);
    if (record) {
      list.push_back(quarn_summary(id, *record));
      continue;
    }
    QuarnSummary unreadable;
    unreadable.id = id;
    unreadable.color = project_colour(id);
    unreadable.loadError = std::move(record).error();
    list.push_back(std::move(unreadable));
  }
  return list;
}

Result<QuarnSummary> config_add_quarn(ConfigManager& manager, const std::string& path,
                                      std::string name) {
  std::int64_t now = now_unix_ms();
  std::optional<std::string> found_id;
  QuarnConfig record;
  for (const std::string& id : listed_quarnes(manager)) {
    // A project whose file cannot be read is no match, and stops no other.
    auto loaded = load_quarn(manager, id);
    if (!loaded) continue;
    if (loaded->dir == path) {
      found_id = id;
      record = std::move(*loaded);
      break;
    }
  }
  std::string id;
  if (found_id) {
    id = std::move(*found_id);
  } else {
    id = new_uuid_v7();
    record = create_project_record(id, std::move(name), path, now);
  }
  record.lastOpenedAt = now;
  QUARN_TRY(save_quarn(id, record));
  cache_put(manager, id, record);

  QUARN_TRY(change_global(manager, [&](GlobalConfig& global) -> Status {
    if (std::find(global.quarnes.begin(), global.quarnes.end(), id) == global.quarnes.end())
      global.quarnes.push_back(id);
    global.activeQuarnId = id;
    return {};
  }));
  return quarn_summary(id, record);
}

Result<QuarnSummary> config_update_quarn(ConfigManager& manager, std::string_view id,
                                         std::string name, std::string icon, std::string color,
                                         std::optional<std::string> dir) {
  QUARN_TRY(update_cached_quarn(manager, id, [&](QuarnConfig& record) -> Status {
    record.name = std::move(name);
    record.icon = std::move(icon);
    record.color = std::move(color);
    if (dir) record.dir = std::move(*dir);
    return {};
  }));
  return manager.with_cache([&](auto& cache) -> Result<QuarnSummary> {
    auto entry = cache.find(std::string(id));
    if (entry == cache.end()) return fail("quarn not loaded");
    return quarn_summary(id, entry->second);
  });
}

Status config_remove_quarn(ConfigManager& manager, std::string_view id) {
  manager.with_cache([&](auto& cache) { cache.erase(std::string(id)); });
  // The project's folder stays on disk; only the list forgets it.
  return change_global(manager, [&](GlobalConfig& global) -> Status {
    std::erase(global.quarnes, id);
    if (global.activeQuarnId == id) {
      global.activeQuarnId = global.quarnes.empty()
                                 ? std::nullopt
                                 : std::optional<std::string>(global.quarnes.front());
    }
    return {};
  });
}

Status config_reorder_quarnes(ConfigManager& manager, const std::vector<std::string>& ids) {
  return change_global(manager, [&](GlobalConfig& global) -> Status {
    std::vector<std::string> given = ids;
    std::sort(given.begin(), given.end());
    given.erase(std::unique(given.begin(), given.end()), given.end());
    std::vector<std::string> listed = global.quarnes;
    std::sort(listed.begin(), listed.end());
    if (ids.size() != global.quarnes.size() || given != listed)
      return fail("ids must be a permutation of existing quarnes");
    global.quarnes = ids;
    return {};
  });
}

Status config_set_active_quarn(ConfigManager& manager, std::string_view id) {
  QUARN_TRY_ASSIGN(auto record, load_quarn(manager, id));
  record.lastOpenedAt = now_unix_ms();
  QUARN_TRY(save_quarn(id, record));
  cache_put(manager, id, record);
  return change_global(manager, [&](GlobalConfig& global) -> Status {
    global.activeQuarnId = std::string(id);
    return {};
  });
}

Status config_set_sidebar_collapsed(ConfigManager& manager, bool collapsed) {
  return change_global(manager, [&](GlobalConfig& global) -> Status {
    global.sidebarCollapsed = collapsed;
    return {};
  });
}

Status config_set_rail_collapsed(ConfigManager& manager, bool collapsed) {
  return change_global(manager, [&](GlobalConfig& global) -> Status {
    global.railCollapsed = collapsed;
    return {};
  });
}

}  // namespace quarn::config
