#pragma once
// A fresh folder under the system temporary folder, removed with everything in
// it when the test ends.

#include <filesystem>
#include <string>

namespace quarn::test {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "quarn-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace quarn::test
