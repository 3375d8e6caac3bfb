#pragma once
// The release manifest as the release host publishes it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/json.h"

namespace quarn::update {

struct Artifact {
  // Declared in the order a missing key is reported.
  std::string product;
  std::string os;
  std::string arch;
  std::string filename;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  std::optional<std::string> version;  // wins over the manifest's own
  std::optional<std::string> format;

  static constexpr auto json_record() {
    return json::record("Artifact", json::field("product", &Artifact::product), json::field("os", &Artifact::os),
                        json::field("arch", &Artifact::arch), json::field("filename", &Artifact::filename),
                        json::field("url", &Artifact::url), json::field("sha256", &Artifact::sha256),
                        json::field("size", &Artifact::size), json::field("version", &Artifact::version),
                        json::field("format", &Artifact::format));
  }
};

struct Manifest {
  std::optional<std::string> version;
  std::optional<std::string> pub_date;
  std::vector<Artifact> artifacts;  // a missing key is an empty list; null is refused

  static constexpr auto json_record() {
    return json::record("Manifest", json::field("version", &Manifest::version),
                        json::field("pub_date", &Manifest::pub_date),
                        json::field("artifacts", &Manifest::artifacts, json::defaulted));
  }
};

// The manifest in `text`; failures read "invalid latest.json: {reader's message}".
Result<Manifest> parse_manifest(std::string_view text);

}  // namespace quarn::update

QUARN_JSON_EXTERN(quarn::update::Manifest);
