// Reads arbitrary text as the update manifest, then makes of it what the
// update check shows. Any input gives that or a failure, never a crash; a
// manifest read writes back to a text that reads to the same manifest.

#include <cstdlib>
#include <string_view>

#include "update/manifest.h"
#include "update/update_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = quarn::update::parse_manifest(text);
  if (!manifest) {
    if (std::string_view(manifest.error()).rfind("invalid latest.json: ", 0) != 0) std::abort();
    return 0;
  }
  std::string written = quarn::json::write(*manifest);
  auto again = quarn::update::parse_manifest(written);
  if (!again || quarn::json::write(*again) != written) std::abort();
  for (std::string_view running : {"0.1.0", "", "9999999999999999999.1"}) {
    auto info = quarn::update::build_update_info(*manifest, running);
    (void)quarn::update::update_info_json(info);
  }
  return 0;
}
