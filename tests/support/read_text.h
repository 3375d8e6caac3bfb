#pragma once

#include <filesystem>
#include <string>

namespace quarn::test {

// The whole file as bytes; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

}  // namespace quarn::test
