/*
 * Chooses the manifest address: a usable environment value wins over the built-in one, and the
 * variable is read again on every call.
 */
#include "update/update_url.h"

#include <cstdlib>

#include "common/unicode_text.h"
#include "json/utf8.h"
#include "update/release_target.h"

namespace quarn::update {

std::string update_url() {
  const char* value = std::getenv(kUpdateUrlVariable);
  if (value && json::is_valid_utf8(value)) {
    const std::string_view trimmed = trim_unicode_space(value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(kBuiltInManifestUrl);
}

}  // namespace quarn::update
