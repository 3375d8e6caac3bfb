#pragma once
// Reading a configuration file that may not exist yet.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace quarn::config {

// The whole file as UTF-8 text; nullopt when it (or a folder on its path)
// does not exist; otherwise the system's text with "(os error N)", or
// "stream did not contain valid UTF-8".
Result<std::optional<std::string>> read_text_if_exists(const std::filesystem::path& path);

}  // namespace quarn::config
