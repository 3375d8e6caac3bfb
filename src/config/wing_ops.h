#pragma once
// Changes to one project's wings, feathers and launchers. Each runs through
// update_cached_quarn, so it loads the project when needed, stamps
// `updatedAt` and rewrites main.json.

#include <string>
#include <string_view>
#include <vector>

#include "config/config_manager.h"

namespace quarn::config {

Status save_wing(ConfigManager& manager, std::string_view id, std::string_view wing_id,
                 std::vector<FeatherState> feathers);
Status add_wing(ConfigManager& manager, std::string_view id, Wing wing);
Status save_launchers(ConfigManager& manager, std::string_view id,
                      std::vector<LauncherValue> launchers);
Status reorder_wings(ConfigManager& manager, std::string_view id,
                     const std::vector<std::string>& wing_ids);
Status delete_wing(ConfigManager& manager, std::string_view id, std::string_view wing_id);
Status rename_wing(ConfigManager& manager, std::string_view id, std::string_view wing_id,
                   std::string new_name);
Status set_active_wing(ConfigManager& manager, std::string_view id, std::string_view wing_id);

// The bodies of the commands that are more than one operation.
Status save_wing_command(ConfigManager& manager, std::string_view id, std::string_view wing_id,
                         std::vector<FeatherState> feathers);
Result<Wing> create_wing_command(ConfigManager& manager, std::string_view id, std::string name);

}  // namespace quarn::config
