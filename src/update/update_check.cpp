/*
 * Chains the check: resolve the address, fetch the manifest, weigh it against the running version;
 * a failed fetch returns early.
 */
#include "update/update_check.h"

#include "update/fetch_manifest.h"
#include "update/release_target.h"
#include "update/update_url.h"

namespace quarn::update {

Result<UpdateInfo> update_check(const HttpOptions& options) {
  QUARN_TRY_ASSIGN(auto manifest, fetch_manifest(update_url(), options));
  return build_update_info(manifest, running_version());
}

}  // namespace quarn::update
