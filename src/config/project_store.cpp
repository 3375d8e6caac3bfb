/*
 * Reads, repairs and writes one project's main.json and keeps the manager's cached copy in step
 * with it. Loading reads the file or builds a fresh record, runs the repairs, saves only if one of
 * them changed something, and then caches the result. Updating loads on a cache miss, then
 * changes, stamps and saves the cached entry inside one with_cache call.
 */
#include "common/atomic_write.h"
#include "common/data_dir.h"
#include "config/config_manager.h"
#include "config/project_identity.h"
#include "config/text_file.h"

namespace quarn::config {
namespace {

// The repairs of a loaded record, in their order; true when one changed it.
bool repair_loaded(std::string_view id, QuarnConfig& record) {
  bool changed = false;
  auto before = record.wings.size();
  std::erase_if(record.wings, [](const Wing& wing) { return wing.id.empty(); });
  changed |= record.wings.size() != before;
  if (record.color.empty()) {
    record.color = project_colour(id);
    changed = true;
  }
  std::string icon = legacy_icon(record.name);
  // An icon that is neither empty nor the default is kept. The last comparison stops a record that
  // already holds the legacy icon from counting as changed and being rewritten on each load.
  if ((record.icon.empty() || record.icon == default_icon()) && record.icon != icon) {
    record.icon = std::move(icon);
    changed = true;
  }
  return changed;
}

}  // namespace

Result<std::filesystem::path> quarn_main_path(std::string_view id) {
  // The id becomes a folder name below, so it is checked before a path is built from it.
  if (!is_valid_quarn_id(id)) return fail("invalid quarn id");
  QUARN_TRY_ASSIGN(auto dir, data_dir());
  return dir / "quarnes" / id / "main.json";
}

Status save_quarn(std::string_view id, const QuarnConfig& record) {
  std::string text = serialize_quarn(record, Style::pretty);
  QUARN_TRY_ASSIGN(auto path, quarn_main_path(id));
  return write_atomic(path, text);
}

Result<QuarnConfig> load_quarn(ConfigManager& manager, std::string_view id) {
  QUARN_TRY_ASSIGN(auto path, quarn_main_path(id));
  QUARN_TRY_ASSIGN(auto parsed, read_parsed_if_exists(path, deserialize_quarn));

  QuarnConfig record;
  if (!parsed) {
    record = create_project_record(id, "", "", now_unix_ms());
  } else {
    record = std::move(*parsed);
  }
  if (repair_loaded(id, record)) QUARN_TRY(save_quarn(id, record));

  manager.with_cache([&](auto& cache) { cache.insert_or_assign(std::string(id), record); });
  return record;
}

Status update_cached_quarn(ConfigManager& manager, std::string_view id, const QuarnChange& change) {
  std::string key(id);
  bool cached = manager.with_cache([&](auto& cache) { return cache.contains(key); });
  if (!cached) QUARN_TRY(load_quarn(manager, id));

  return manager.with_cache([&](auto& cache) -> Status {
    // The check above ran in a separate with_cache call, so the entry is looked up again instead
    // of being assumed present.
    auto entry = cache.find(key);
    if (entry == cache.end()) return fail("quarn not loaded");
    QUARN_TRY(change(entry->second));
    entry->second.updatedAt = now_unix_ms();
    return save_quarn(id, entry->second);
  });
}

}  // namespace quarn::config
