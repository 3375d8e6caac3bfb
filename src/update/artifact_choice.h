#pragma once

#include <string_view>
#include <vector>

#include "update/manifest.h"

namespace quarn::update {

struct WantedArtifact {
  std::string_view product;
  std::string_view os;
  std::string_view arch;
  std::string_view format;
};

// The first artifact for the product, os and arch in the wanted format; when
// none has that format, the first for the product, os and arch in any format.
// Every comparison is exact. nullptr when nothing fits.
const Artifact* find_artifact(const std::vector<Artifact>& artifacts, const WantedArtifact& wanted);

// What this build asks for.
WantedArtifact this_build();

}  // namespace quarn::update
