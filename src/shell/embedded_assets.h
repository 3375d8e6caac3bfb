#pragma once
// The page's files compiled into this executable by quarn_asset_table.

#include "shell/asset_table.h"

quarn::shell::AssetTable embedded_assets();
