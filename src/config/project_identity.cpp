/*
 * Derives a project's colour and icon from its id and name, and builds the starting records for
 * projects and wings. Saving is left to the callers, and the caller also supplies the id and time
 * of a new project.
 */
#include "config/project_identity.h"

#include <chrono>

#include "common/data_dir.h"
#include "common/unicode_text.h"
#include "common/uuid.h"

namespace quarn::config {

bool is_valid_quarn_id(std::string_view id) { return is_valid_session_id(id); }

// The mask 31 matches the 32 palette entries, so the two must change together. For the id "a" the
// low five bits are 12, which picks "#ff8787".
unsigned project_colour_index(std::string_view id) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : id) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return static_cast<unsigned>(hash & 31u);
}

std::string project_colour(std::string_view id) {
  return std::string(PROJECT_PALETTE[project_colour_index(id)]);
}

std::string default_icon() { return "folder"; }

std::string legacy_icon(std::string_view name) {
  // Lower-casing first makes the match ignore case: "HeadOffice" also gives "building2".
  return unicode_lower(name) == BUILDING_PROJECT_NAME ? "building2" : "folder";
}

std::int64_t now_unix_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::int64_t>(ms) : 0;
}

Wing create_wing_record(std::string name) {
  return Wing{new_uuid_v7(), std::move(name), {}};
}

QuarnConfig create_project_record(std::string_view id, std::string name, std::string dir,
                                  std::int64_t now) {
  QuarnConfig record;
  record.version = 1;
  // Must run before `name` is moved from on the next line.
  record.icon = legacy_icon(name);
  record.name = std::move(name);
  record.dir = std::move(dir);
  record.color = project_colour(id);
  record.isActive = true;
  record.lastOpenedAt = now;
  Wing first = create_wing_record("main");
  // Copies the wing's id before the wing itself is moved into the list.
  record.activeWingId = first.id;
  record.updatedAt = now;
  record.wings.push_back(std::move(first));
  return record;
}

QuarnSummary quarn_summary(std::string_view id, const QuarnConfig& record) {
  return QuarnSummary{std::string(id), record.dir,   record.name,        record.isActive,
                      record.icon,     record.color, record.lastOpenedAt};
}

}  // namespace quarn::config
