/*
 * Implements the edits to a project's wings and launchers as callbacks handed to
 * update_cached_quarn, which runs them on the cached record and saves it afterwards. A callback
 * that returns an error stops the update before the timestamp and the save, but nothing restores
 * the record. The callbacks therefore make their checks before their first change, and new ones
 * must do the same.
 */
#include "config/wing_ops.h"

#include <algorithm>

#include "config/project_identity.h"

namespace quarn::config {
namespace {

// The pointer refers into record.wings, so it must not be used after wings are added, removed or
// reordered.
Wing* find_wing(QuarnConfig& record, std::string_view wing_id) {
  auto it = std::find_if(record.wings.begin(), record.wings.end(),
                         [&](const Wing& wing) { return wing.id == wing_id; });
  return it == record.wings.end() ? nullptr : &*it;
}

}  // namespace

Status save_wing(ConfigManager& manager, std::string_view id, std::string_view wing_id,
                 std::vector<FeatherState> feathers) {
  return update_cached_quarn(manager, id, [&](QuarnConfig& record) -> Status {
    // A wing that is gone is no error: the page may save a wing it just closed.
    if (Wing* wing = find_wing(record, wing_id)) wing->feathers = std::move(feathers);
    // Success is returned even if no wing matched, so the record is still stamped and saved.
    return {};
  });
}

Status add_wing(ConfigManager& manager, std::string_view id, Wing wing) {
  return update_cached_quarn(manager, id, [&](QuarnConfig& record) -> Status {
    // The id is copied before the wing is moved from on the next line.
    record.activeWingId = wing.id;
    record.wings.push_back(std::move(wing));
    return {};
  });
}

Status save_launchers(ConfigManager& manager, std::string_view id,
                      std::vector<LauncherValue> launchers) {
  return update_cached_quarn(manager, id, [&](QuarnConfig& record) -> Status {
    // Replaces the whole list, so an empty vector removes all launchers.
    record.launchers = std::move(launchers);
    return {};
  });
}

Status reorder_wings(ConfigManager& manager, std::string_view id,
                     const std::vector<std::string>& wing_ids) {
  return update_cached_quarn(manager, id, [&](QuarnConfig& record) -> Status {
    std::vector<std::string> given = wing_ids;
    std::sort(given.begin(), given.end());
    // Repeated ids are folded before the comparison, so b, a, b is accepted for the wings a and b.
    // An unknown or omitted id still makes the lists differ.
    given.erase(std::unique(given.begin(), given.end()), given.end());
    std::vector<std::string> existing;
    for (const Wing& wing : record.wings) existing.push_back(wing.id);
    std::sort(existing.begin(), existing.end());
    if (given != existing) return fail("wing_ids must be a permutation of existing wings");

    // Gives the index of the wing's first mention in wing_ids. The check above ensures that the id
    // is found. For b, a, b the positions are 0 for b and 1 for a, so b comes first.
    auto position = [&](const Wing& wing) {
      auto it = std::find(wing_ids.begin(), wing_ids.end(), wing.id);
      return static_cast<size_t>(it - wing_ids.begin());
    };
    std::stable_sort(record.wings.begin(), record.wings.end(),
                     [&](const Wing& a, const Wing& b) { return position(a) < position(b); });
    return {};
  });
}

Status delete_wing(ConfigManager& manager, std::string_view id, std::string_view wing_id) {
  return update_cached_quarn(manager, id, [&](QuarnConfig& record) -> Status {
    // Tested before the lookup, so with a single wing even an unknown id gets this error.
    if (record.wings.size() < 2) return fail("cannot delete the only wing");
    if (!find_wing(record, wing_id)) return fail("wing not found");
    std::erase_if(record.wings, [&](const Wing& wing) { return wing.id == wing_id; });
    // When the active wing is deleted, the first remaining one takes over: removing b from a, b, c
    // makes a active. The erase drops each wing with this id, so the list is checked for being
    // empty before front() is used.
    if (record.activeWingId == wing_id && !record.wings.empty())
      record.activeWingId = record.wings.front().id;
    return {};
  });
}

Status rename_wing(ConfigManager& manager, std::string_view id, std::string_view wing_id,
                   std::string new_name) {
  return update_cached_quarn(manager, id, [&](QuarnConfig& record) -> Status {
    Wing* wing = find_wing(record, wing_id);
    if (!wing) return fail("wing not found");
    wing->name = std::move(new_name);
    return {};
  });
}

Status set_active_wing(ConfigManager& manager, std::string_view id, std::string_view wing_id) {
  return update_cached_quarn(manager, id, [&](QuarnConfig& record) -> Status {
    // Keeps activeWingId from being set to an id that no wing has.
    if (!find_wing(record, wing_id)) return fail("wing not found");
    record.activeWingId = std::string(wing_id);
    return {};
  });
}

Status save_wing_command(ConfigManager& manager, std::string_view id, std::string_view wing_id,
                         std::vector<FeatherState> feathers) {
  // The page saves a wing that has no id yet as a no-op.
  if (wing_id.empty()) return {};
  return save_wing(manager, id, wing_id, std::move(feathers));
}

Result<Wing> create_wing_command(ConfigManager& manager, std::string_view id, std::string name) {
  Wing wing = create_wing_record(std::move(name));
  // add_wing takes its wing by value, so this passes a copy and the caller gets back the same
  // record, id included. If the update fails, its error is returned instead of the wing.
  QUARN_TRY(add_wing(manager, id, wing));
  return wing;
}

}  // namespace quarn::config
