/*
 * Picks the release artifact that fits a build, in one pass that remembers a fallback.
 */
#include "update/artifact_choice.h"

#include "update/release_target.h"

namespace quarn::update {

const Artifact* find_artifact(const std::vector<Artifact>& artifacts, const WantedArtifact& wanted) {
  const Artifact* any_format = nullptr;
  for (const Artifact& a : artifacts) {
    if (a.product != wanted.product || a.os != wanted.os || a.arch != wanted.arch) continue;
    // An exact format ends the search even when a fallback came earlier; the pointer refers into
    // the caller's vector.
    if (a.format && *a.format == wanted.format) return &a;
    if (!any_format) any_format = &a;
  }
  return any_format;
}

WantedArtifact this_build() { return {kWantedProduct, kWantedOs, kWantedArch, kWantedFormat}; }

}  // namespace quarn::update
