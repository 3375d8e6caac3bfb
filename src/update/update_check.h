#pragma once
// The update check: fetch the release manifest and tell whether it offers
// this build something newer than the running version. Blocking; it keeps
// nothing between calls, so checks may overlap.

#include "base/result.h"
#include "update/http_get.h"
#include "update/update_info.h"

namespace quarn::update {

// The manifest address comes from update_url(); the first failure is
// answered as its text, which the command hands to the page unchanged.
// Callers other than tests pass no options.
Result<UpdateInfo> update_check(const HttpOptions& options = {});

}  // namespace quarn::update
