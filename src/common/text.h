#pragma once

#include <string>
#include <string_view>

namespace quarn {

// The bytes as UTF-8 text, each ill-formed sequence shown as U+FFFD, as paths
// and environment values are shown to users.
std::string lossy_utf8(std::string_view bytes);

}  // namespace quarn
