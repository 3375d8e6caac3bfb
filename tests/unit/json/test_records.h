/*
 * The record structs pair each JSON key with a pointer to its member in a constexpr json_record,
 * and reading and writing both work from that list. The order of the list is the order written, so
 * moving a field changes the bytes the tests compare. The template outcome reduces a read as some
 * T to a string, which lets ReadCase rows with different target types share a table through one
 * plain function pointer.
 */
#pragma once
// Records shaped like the system's own, used across the codec's tests.

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "json/json.h"

namespace quarn::json::test {

struct Kill {
  std::uint32_t id = 0;
  std::string op;
  std::string uuid;
  static constexpr auto json_record() {
    return record("Kill", field("id", &Kill::id), field("op", &Kill::op), field("uuid", &Kill::uuid));
  }
  friend bool operator==(const Kill&, const Kill&) = default;
};

struct Attach {
  std::uint32_t id = 0;
  std::string op;
  std::string uuid;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::int64_t sinceOffset = 0;
  static constexpr auto json_record() {
    return record("Attach", field("id", &Attach::id), field("op", &Attach::op), field("uuid", &Attach::uuid),
                  field("cols", &Attach::cols), field("rows", &Attach::rows),
                  field("sinceOffset", &Attach::sinceOffset));
  }
  friend bool operator==(const Attach&, const Attach&) = default;
};

struct Spawn {
  std::uint32_t id = 0;
  std::string op;
  std::optional<std::string> uuid;
  std::optional<std::string> shell;
  std::optional<std::string> cwd;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  std::vector<std::string> args;
  static constexpr auto json_record() {
    // The optionals carry no skip option, so an absent uuid, shell or cwd is written as null and
    // its key stays in the text.
    return record("Spawn", field("id", &Spawn::id), field("op", &Spawn::op), field("uuid", &Spawn::uuid),
                  field("shell", &Spawn::shell), field("cwd", &Spawn::cwd), field("cols", &Spawn::cols),
                  field("rows", &Spawn::rows), field("args", &Spawn::args, defaulted));
  }
  friend bool operator==(const Spawn&, const Spawn&) = default;
};

// One optional key; the array form may be empty.
struct IdOnly {
  std::uint32_t id = 0;
  static constexpr auto json_record() { return record("IdOnly", field("id", &IdOnly::id, defaulted)); }
  friend bool operator==(const IdOnly&, const IdOnly&) = default;
};

struct Single {
  std::string name;
  static constexpr auto json_record() { return record("Single", field("name", &Single::name)); }
};

struct Rect {
  // The defaulted comparison uses double's own ==, so a Rect holding a NaN is not even equal to
  // itself.
  double x = 0, y = 0, width = 0, height = 0;
  static constexpr auto json_record() {
    return record("Rect", field("x", &Rect::x), field("y", &Rect::y), field("width", &Rect::width),
                  field("height", &Rect::height));
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Defaults in the middle, optional members left out when absent, a map.
struct Pane {
  std::string id;
  std::string icon = "folder";
  bool isActive = true;
  Rect rect;
  std::optional<float> fontSize;
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::string> cwd;
  std::vector<Value> launchers;
  static constexpr auto json_record() {
    // The option defaulted concerns reading and the skip options concern writing. Icon has only
    // the first, so it is written even while it is still "folder". An env that is present but
    // empty is written as {}, while empty launchers are left out.
    return record("Pane", field("id", &Pane::id), field("icon", &Pane::icon, defaulted),
                  field("isActive", &Pane::isActive, defaulted), field("rect", &Pane::rect),
                  field("fontSize", &Pane::fontSize, defaulted, skip_if_absent),
                  field("env", &Pane::env, defaulted, skip_if_absent),
                  field("cwd", &Pane::cwd, defaulted, skip_if_absent),
                  field("launchers", &Pane::launchers, defaulted,
                        skip_if([](const std::vector<Value>& v) { return v.empty(); })));
  }
  friend bool operator==(const Pane&, const Pane&) = default;
};

// What reading `body` as T gives: "ok " and the compact text of the value
// read, or the error text. One column type lets a table mix target types.
template <class T>
std::string outcome(std::string_view body) {
  // Writing the value back also shows members the text left to their defaults: [] read as IdOnly
  // gives ok {"id":0}.
  auto result = read<T>(body);
  if (!result.ok()) return result.error();
  return "ok " + write(*result);
}

using Outcome = std::string (*)(std::string_view);

struct ReadCase {
  const char* name;
  Outcome read_as;
  std::string body;
  std::string expected;
};

// GoogleTest prints values through operator<<, so a failing row shows its name. It is inline
// because the header may be included in several test sources.
inline std::ostream& operator<<(std::ostream& os, const ReadCase& c) { return os << c.name; }

}  // namespace quarn::json::test
