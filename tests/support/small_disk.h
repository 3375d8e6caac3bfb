#pragma once
// A disk that fills: `work` runs in a child process whose `folder` is a
// tmpfs of `bytes` bytes, mounted in a mount namespace of the child's own,
// which ends with it. Where no namespace can be made (no right to), the
// child gets a file-size limit of `bytes` instead, so that a write past it
// fails with "File too large" rather than "No space left on device".

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace quarn::test {

struct SmallDiskRun {
  bool tmpfs = false;   // false: the file-size limit stood in
  std::string report;   // what `work` answered, or why the child failed
  // The system's text of the error a write past the room meets.
  std::string full_text() const {
    return tmpfs ? "No space left on device (os error 28)" : "File too large (os error 27)";
  }
};

SmallDiskRun on_small_disk(const std::filesystem::path& folder, std::size_t bytes,
                           const std::function<std::string()>& work);

}  // namespace quarn::test
