#pragma once

#include <string_view>

namespace quarn::update {

// True when version text `a` is newer than `b`. Both are trimmed of Unicode
// white space and split at every "."; parts that are plain numbers (an
// optional "+" and decimal digits fitting 64 bits) compare by value, any
// other pair as bytes; a side that runs out counts as "0".
bool version_newer(std::string_view a, std::string_view b);

}  // namespace quarn::update
