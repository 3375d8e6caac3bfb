#include "json/json.h"
#include "config/global_records.h"
#include "config/project_records.h"
#include "config/project_identity.h"

// The one place where the configuration records' reading and writing is compiled.
QUARN_JSON_INSTANTIATE(quarn::config::NodeConfig);
QUARN_JSON_INSTANTIATE(quarn::config::NodesFile);
QUARN_JSON_INSTANTIATE(quarn::config::GlobalConfig);
QUARN_JSON_INSTANTIATE(quarn::config::Rect);
QUARN_JSON_INSTANTIATE(quarn::config::FeatherState);
QUARN_JSON_INSTANTIATE(quarn::config::Wing);
QUARN_JSON_INSTANTIATE(quarn::config::QuarnConfig);
QUARN_JSON_INSTANTIATE(quarn::config::QuarnSummary);
