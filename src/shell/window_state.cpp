/*
 * Keeps window geometry in one JSON object keyed by window label. Loading and saving both start by
 * reading the whole file into an object, which comes back empty when there is nothing usable. A
 * load then checks one entry field by field, while a save builds a fresh entry, puts it among the
 * others and hands the complete text to an atomic write.
 */
#include "shell/window_state.h"

#include <cstdlib>

#include "common/atomic_write.h"
#include "json/json.h"

namespace quarn::shell {

namespace {

std::optional<std::string> read_whole(const std::filesystem::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

json::Object read_all(const std::filesystem::path& file) {
  auto text = read_whole(file);
  if (!text) return {};
  auto v = json::read<json::Value>(*text);
  if (!v.ok() || v->as_object() == nullptr) return {};
  return *v->as_object();
}

std::optional<int> int_of(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (v == nullptr) return std::nullopt;
  auto i = v->as_i64();
  // The bounds keep the cast to int in range and drop absurd sizes: 1000000 passes, 1000001 counts
  // as absent, just like a value that is no integer.
  if (!i || *i < -1000000 || *i > 1000000) return std::nullopt;
  return static_cast<int>(*i);
}

bool bool_of(const json::Object& o, std::string_view key, bool fallback) {
  const json::Value* v = o.find(key);
  if (v == nullptr) return fallback;
  // A value of the wrong type gives the fallback too, so one bad flag does not cost the window its
  // saved size.
  return v->as_bool().value_or(fallback);
}

}  // namespace

Result<std::filesystem::path> window_state_path(std::string_view identifier) {
  std::filesystem::path home;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    home = xdg;
  } else {
    const char* h = std::getenv("HOME");
    if (h == nullptr || h[0] == '\0') return fail("HOME is not set");
    home = std::filesystem::path(h) / ".config";
  }
  return home / std::string(identifier) / std::string(kWindowStateFile);
}

std::optional<WindowGeometry> load_window_state(const std::filesystem::path& file, std::string_view label) {
  json::Object all = read_all(file);
  const json::Value* entry = all.find(label);
  if (entry == nullptr || entry->as_object() == nullptr) return std::nullopt;
  const json::Object& o = *entry->as_object();
  WindowGeometry g;
  auto w = int_of(o, "width");
  auto h = int_of(o, "height");
  // Without a usable size the whole entry is dropped; a missing x or y below loses only the
  // position.
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  g.width = *w;
  g.height = *h;
  auto x = int_of(o, "x");
  auto y = int_of(o, "y");
  if (x && y) {
    g.x = *x;
    g.y = *y;
    // The flag is needed because 0, 0 is a real position, and so are negative coordinates.
    g.has_position = true;
  }
  g.maximized = bool_of(o, "maximized", false);
  g.fullscreen = bool_of(o, "fullscreen", false);
  g.decorated = bool_of(o, "decorated", true);
  return g;
}

Status save_window_state(const std::filesystem::path& file, std::string_view label, const WindowGeometry& g) {
  json::Object all = read_all(file);
  json::Object o;
  o.insert_or_assign("width", g.width);
  o.insert_or_assign("height", g.height);
  // With no known position the keys are left out, so the next load reports none rather than 0, 0.
  if (g.has_position) {
    o.insert_or_assign("x", g.x);
    o.insert_or_assign("y", g.y);
  }
  o.insert_or_assign("maximized", g.maximized);
  o.insert_or_assign("fullscreen", g.fullscreen);
  o.insert_or_assign("decorated", g.decorated);
  all.insert_or_assign(std::string(label), json::Value(std::move(o)));
  return write_atomic(file, json::write_pretty(json::Value(std::move(all))));
}

}  // namespace quarn::shell
