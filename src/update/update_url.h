#pragma once

#include <string>

namespace quarn::update {

// The variable that points the check at another manifest.
inline constexpr const char* kUpdateUrlVariable = "QUARN_UPDATE_URL";

// The manifest address: QUARN_UPDATE_URL trimmed of Unicode white space when
// it is set to valid UTF-8 that is not blank, else the built-in address. The
// value is not checked further; the request accepts http and https only.
std::string update_url();

}  // namespace quarn::update
