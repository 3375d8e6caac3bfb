#include "update/manifest.h"

QUARN_JSON_INSTANTIATE(quarn::update::Manifest);

namespace quarn::update {

Result<Manifest> parse_manifest(std::string_view text) {
  // The reader refuses a byte-order mark like any other stray byte.
  auto manifest = json::read<Manifest>(text);
  if (!manifest) return fail("invalid latest.json: " + std::move(manifest).error());
  return manifest;
}

}  // namespace quarn::update
