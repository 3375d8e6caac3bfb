#pragma once
// The single-instance guard: an OFD write lock on a lock file, held for the
// life of the process and released by the system at any death. The file is
// never removed.

#include <filesystem>
#include <optional>

#include "base/result.h"
#include "platform/unique_fd.h"

namespace quarn::platform {

class InstanceLock {
 public:
  InstanceLock(InstanceLock&&) noexcept = default;
  InstanceLock& operator=(InstanceLock&&) noexcept = default;

 private:
  friend Result<std::optional<InstanceLock>> take_instance_lock(const std::filesystem::path&);
  explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Takes the lock: a lock, or nothing when another holder has it, or a text
// when the file cannot be opened or locked.
Result<std::optional<InstanceLock>> take_instance_lock(const std::filesystem::path& lock_file);

// Whether someone holds the lock, without ever taking it. A missing file
// means nobody does.
Result<bool> instance_lock_held(const std::filesystem::path& lock_file);

}  // namespace quarn::platform
