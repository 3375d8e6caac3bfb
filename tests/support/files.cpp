/*
 * Reads whole files into strings, and makes uniquely named temporary folders that are deleted with
 * their contents on destruction.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "support/read_text.h"
#include "support/temp_dir.h"

namespace quarn::test {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp rewrites the X's in place; on failure path_ is not set.
  if (char* made = ::mkdtemp(pattern.data())) path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace quarn::test
