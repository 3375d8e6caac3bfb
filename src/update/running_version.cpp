/*
 * Supplies the text of QUARN_VERSION as the application's own version.
 */
#include "update/release_target.h"

namespace quarn::update {

std::string_view running_version() { return QUARN_VERSION; }

}  // namespace quarn::update
