#pragma once
// Identifiers, colours, icons and time stamps of projects, and the records of
// a new project, a new wing and a project's list entry.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/project_records.h"
#include "json/json.h"

namespace quarn::config {

inline constexpr std::array<std::string_view, 32> PROJECT_PALETTE = {
    "#ff6b6b", "#f06595", "#cc5de8", "#845ef7", "#5c7cfa", "#339af0", "#22b8cf", "#20c997",
    "#51cf66", "#94d82d", "#fcc419", "#ff922b", "#ff8787", "#f783ac", "#da77f2", "#9775fa",
    "#748ffc", "#4dabf7", "#3bc9db", "#38d9a9", "#69db7c", "#a9e34b", "#ffd43b", "#ffa94d",
    "#e64980", "#be4bdb", "#7950f2", "#4263eb", "#1c7ed6", "#1098ad", "#0ca678", "#2f9e44",
};

// The one project name that gets the building icon instead of the folder.
inline constexpr std::string_view BUILDING_PROJECT_NAME = "headoffice";

// A project id names a folder, so it is kept to ASCII letters, digits and '-'.
bool is_valid_quarn_id(std::string_view id);

// FNV-1a (64 bits) of the id, low five bits.
unsigned project_colour_index(std::string_view id);
std::string project_colour(std::string_view id);

std::string default_icon();
std::string legacy_icon(std::string_view name);

// Whole milliseconds since the Unix epoch; 0 for a clock at or before 1970.
std::int64_t now_unix_ms();

Wing create_wing_record(std::string name);
QuarnConfig create_project_record(std::string_view id, std::string name, std::string dir,
                                  std::int64_t now);

struct QuarnSummary {
  std::string id;
  std::string path;
  std::string name;
  bool isActive = true;
  std::string icon;
  std::string color;
  std::int64_t lastOpenedAt = 0;
  // Only for a listed project whose file cannot be read or parsed: why (its
  // path and the failure). The list shows it beside the others instead of
  // failing as a whole; the other fields are then blank.
  std::optional<std::string> loadError;

  static constexpr auto json_record() {
    using S = QuarnSummary;
    return json::record("QuarnSummary", json::field("id", &S::id), json::field("path", &S::path),
                        json::field("name", &S::name), json::field("isActive", &S::isActive),
                        json::field("icon", &S::icon), json::field("color", &S::color),
                        json::field("lastOpenedAt", &S::lastOpenedAt),
                        json::field("loadError", &S::loadError, json::skip_if_absent));
  }
  bool operator==(const QuarnSummary&) const = default;
};

QuarnSummary quarn_summary(std::string_view id, const QuarnConfig& record);

}  // namespace quarn::config

QUARN_JSON_EXTERN(quarn::config::QuarnSummary);
