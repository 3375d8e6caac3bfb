/*
 * Explicitly instantiates the JSON support for the usage records, optional form included.
 */
#include "app/pty/process_usage.h"

QUARN_JSON_INSTANTIATE(quarn::app::ProcessUsage);
QUARN_JSON_INSTANTIATE(std::optional<quarn::app::ProcessUsage>);
QUARN_JSON_INSTANTIATE(quarn::app::UsageStats);
