/*
 * Turns a parsed manifest into the page's answer: the artifact fitting this build supplies version
 * and address, with the manifest's version and the download page as fallbacks.
 */
#include "update/update_info.h"

#include "update/artifact_choice.h"
#include "update/release_target.h"
#include "update/version_order.h"

QUARN_JSON_INSTANTIATE(quarn::update::UpdateInfo);

namespace quarn::update {

UpdateInfo build_update_info(const Manifest& manifest, std::string_view running) {
  const Artifact* chosen = find_artifact(manifest.artifacts, this_build());
  UpdateInfo info;
  info.current = std::string(running);
  if (chosen && chosen->version)
    info.latest = *chosen->version;
  else if (manifest.version)
    info.latest = *manifest.version;
  else
    info.latest = info.current;
  // With no version in artifact or manifest, latest equals current, so this is false.
  info.available = version_newer(info.latest, info.current);
  info.url = chosen ? chosen->url : std::string(kDownloadPageUrl);
  info.pubDate = manifest.pub_date;
  return info;
}

std::string update_info_json(const UpdateInfo& info) { return json::write(info); }

}  // namespace quarn::update
