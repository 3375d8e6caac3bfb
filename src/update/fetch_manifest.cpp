/*
 * Downloads the manifest and checks its encoding before parsing, so a bad byte is reported by its
 * offset: 40 valid bytes before it give "byte 40".
 */
#include "update/fetch_manifest.h"

#include "json/utf8.h"
#include "update/release_target.h"

namespace quarn::update {

Result<Manifest> fetch_manifest(const std::string& url, const HttpOptions& options) {
  QUARN_TRY_ASSIGN(auto body, http_get_capped(url, kManifestCap, options));
  const std::size_t valid = json::utf8_valid_prefix(body);
  if (valid != body.size())
    return fail(url + ": body is not UTF-8: invalid UTF-8 sequence at byte " + std::to_string(valid));
  return parse_manifest(body);
}

}  // namespace quarn::update
