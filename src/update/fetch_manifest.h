#pragma once

#include <string>

#include "base/result.h"
#include "update/http_get.h"
#include "update/manifest.h"

namespace quarn::update {

// Downloads and reads the manifest at `url` (at most the manifest cap).
// Adds "{url}: body is not UTF-8: {why}" to the failures of http_get_capped
// and parse_manifest.
Result<Manifest> fetch_manifest(const std::string& url, const HttpOptions& options = {});

}  // namespace quarn::update
