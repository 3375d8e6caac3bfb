#pragma once
// The answer of an update check, as the page receives it.

#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "update/manifest.h"

namespace quarn::update {

struct UpdateInfo {
  bool available = false;
  std::string current;
  std::string latest;
  std::string url;
  std::optional<std::string> pubDate;

  static constexpr auto json_record() {
    return json::record("UpdateInfo", json::field("available", &UpdateInfo::available),
                        json::field("current", &UpdateInfo::current), json::field("latest", &UpdateInfo::latest),
                        json::field("url", &UpdateInfo::url), json::field("pubDate", &UpdateInfo::pubDate));
  }
};

// What the manifest offers this build, against the running version. A
// manifest without a fitting artifact points at the download page.
UpdateInfo build_update_info(const Manifest& manifest, std::string_view running);

// Compact JSON, keys in record order, pubDate null when absent.
std::string update_info_json(const UpdateInfo& info);

}  // namespace quarn::update

QUARN_JSON_EXTERN(quarn::update::UpdateInfo);
