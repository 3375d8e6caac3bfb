/*
 * Converts project files between JSON text and records, and writes single wings too, with the
 * caller's style choosing pretty or plain output.
 */
#include "config/project_records.h"

namespace quarn::config {

Result<QuarnConfig> deserialize_quarn(std::string_view text) { return json::read<QuarnConfig>(text); }

std::string serialize_quarn(const QuarnConfig& record, Style style) {
  return style == Style::pretty ? json::write_pretty(record) : json::write(record);
}

std::string serialize_wing(const Wing& wing, Style style) {
  return style == Style::pretty ? json::write_pretty(wing) : json::write(wing);
}

}  // namespace quarn::config
