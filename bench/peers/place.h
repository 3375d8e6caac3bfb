#pragma once
// Where a run keeps its files: one temporary folder, a fresh private folder
// in it for every server, and the environment every program gets.

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quarn::bench {

class Place {
 public:
  explicit Place(std::string quarn_bin);

  // A new folder (mode 0700) under the run's folder.
  std::filesystem::path new_folder(const std::string& prefix);
  // PATH, HOME, TERM, a UTF-8 locale and /bin/sh as the shell; the extra
  // "NAME=value" texts replace or add.
  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const;

  const std::filesystem::path& root() const { return root_.path(); }
  const std::string& quarn_bin() const { return quarn_bin_; }

 private:
  test::TempDir root_{"quarn-peers"};
  std::string quarn_bin_;
  int folders_ = 0;
};

}  // namespace quarn::bench
