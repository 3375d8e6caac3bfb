#pragma once
// The records of a project file: the project, its wings, their feathers and
// the place of each feather on its canvas. A project's id is the name of the
// folder that holds its file, so no record carries it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/sorted_value.h"
#include "json/json.h"

namespace quarn::config {

using Style = json::Style;

// Launchers belong to the page: stored as received, never interpreted.
using LauncherValue = json::SortedValue;

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  static constexpr auto json_record() {
    return json::record("Rect", json::field("x", &Rect::x), json::field("y", &Rect::y),
                        json::field("width", &Rect::width), json::field("height", &Rect::height));
  }
  bool operator==(const Rect&) const = default;
};

// The optional fields belong to particular kinds of pane; the page fills them
// in and the native side stores them without looking at them.
struct FeatherState {
  std::string id;
  std::string kind;
  std::string name;
  Rect rect;
  std::int64_t z = 0;
  std::optional<std::string> fontFamily;
  std::optional<double> fontSize;
  std::optional<std::string> lastCommand;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> command;
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::string> cwd;
  std::optional<std::string> sshUser;
  std::optional<std::string> sshHost;
  std::optional<std::string> path;
  std::optional<std::string> url;
  std::optional<std::string> epoch;
  std::optional<std::int64_t> lastOffset;
  std::optional<std::string> nodeId;

  static constexpr auto json_record() {
    using F = FeatherState;
    return json::record(
        "FeatherState", json::field("id", &F::id), json::field("kind", &F::kind),
        json::field("name", &F::name), json::field("rect", &F::rect), json::field("z", &F::z),
        json::field("fontFamily", &F::fontFamily, json::defaulted, json::skip_if_absent), json::field("fontSize", &F::fontSize, json::defaulted, json::skip_if_absent),
        json::field("lastCommand", &F::lastCommand, json::defaulted, json::skip_if_absent), json::field("pid", &F::pid, json::defaulted, json::skip_if_absent),
        json::field("command", &F::command, json::defaulted, json::skip_if_absent), json::field("env", &F::env, json::defaulted, json::skip_if_absent),
        json::field("cwd", &F::cwd, json::defaulted, json::skip_if_absent), json::field("sshUser", &F::sshUser, json::defaulted, json::skip_if_absent),
        json::field("sshHost", &F::sshHost, json::defaulted, json::skip_if_absent), json::field("path", &F::path, json::defaulted, json::skip_if_absent),
        json::field("url", &F::url, json::defaulted, json::skip_if_absent), json::field("epoch", &F::epoch, json::defaulted, json::skip_if_absent),
        json::field("lastOffset", &F::lastOffset, json::defaulted, json::skip_if_absent), json::field("nodeId", &F::nodeId, json::defaulted, json::skip_if_absent));
  }
  bool operator==(const FeatherState&) const = default;
};

struct Wing {
  std::string id;
  std::string name;
  std::vector<FeatherState> feathers;

  static constexpr auto json_record() {
    return json::record("Wing", json::field("id", &Wing::id), json::field("name", &Wing::name),
                        json::field("feathers", &Wing::feathers, json::defaulted));
  }
  bool operator==(const Wing&) const = default;
};

// The whole project file. `version` is carried, never interpreted.
struct QuarnConfig {
  std::uint32_t version = 0;
  std::string name;
  std::string dir;
  std::string icon = "folder";
  std::string color;
  bool isActive = true;
  std::int64_t lastOpenedAt = 0;
  std::string activeWingId;
  std::int64_t updatedAt = 0;
  std::vector<Wing> wings;
  std::vector<LauncherValue> launchers;

  static constexpr auto json_record() {
    using Q = QuarnConfig;
    return json::record(
        "QuarnConfig", json::field("version", &Q::version), json::field("name", &Q::name),
        json::field("dir", &Q::dir), json::field("icon", &Q::icon, json::defaulted),
        json::field("color", &Q::color, json::defaulted),
        json::field("isActive", &Q::isActive, json::defaulted),
        json::field("lastOpenedAt", &Q::lastOpenedAt, json::defaulted),
        json::field("activeWingId", &Q::activeWingId), json::field("updatedAt", &Q::updatedAt),
        json::field("wings", &Q::wings),
        json::field("launchers", &Q::launchers, json::defaulted));
  }
  bool operator==(const QuarnConfig&) const = default;
};


// Reading fails with the reader's text, position included.
Result<QuarnConfig> deserialize_quarn(std::string_view text);
std::string serialize_quarn(const QuarnConfig& record, Style style);
std::string serialize_wing(const Wing& wing, Style style);

}  // namespace quarn::config

QUARN_JSON_EXTERN(quarn::config::Rect);
QUARN_JSON_EXTERN(quarn::config::FeatherState);
QUARN_JSON_EXTERN(quarn::config::Wing);
QUARN_JSON_EXTERN(quarn::config::QuarnConfig);
