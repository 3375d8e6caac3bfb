#pragma once
// The global record and the project list: loading at start, listing, adding,
// updating, removing, reordering and activating projects, the layout flags.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_manager.h"
#include "config/project_identity.h"

namespace quarn::config {

Result<GlobalConfig> config_init(ConfigManager& manager);
Result<std::vector<QuarnSummary>> config_list_quarnes(ConfigManager& manager);
Result<QuarnSummary> config_add_quarn(ConfigManager& manager, const std::string& path,
                                      std::string name);
Result<QuarnSummary> config_update_quarn(ConfigManager& manager, std::string_view id,
                                         std::string name, std::string icon, std::string color,
                                         std::optional<std::string> dir);
Status config_remove_quarn(ConfigManager& manager, std::string_view id);
Status config_reorder_quarnes(ConfigManager& manager, const std::vector<std::string>& ids);
Status config_set_active_quarn(ConfigManager& manager, std::string_view id);
Status config_set_sidebar_collapsed(ConfigManager& manager, bool collapsed);
Status config_set_rail_collapsed(ConfigManager& manager, bool collapsed);

}  // namespace quarn::config
