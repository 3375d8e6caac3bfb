#pragma once
// The single-instance guard: an OFD write lock on a lock file, held for the
// life of the process and released by the system at any death. The file is
// never removed.

#include <filesystem>
#include <optional>

#include "common/result.h"

namespace quarn::platform {

class InstanceLock {
 public:
  InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  friend Result<std::optional<InstanceLock>> take_instance_lock(const std::filesystem::path&);
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Takes the lock: a lock, or nothing when another holder has it, or a text
// when the file cannot be opened or locked.
Result<std::optional<InstanceLock>> take_instance_lock(const std::filesystem::path& lock_file);

// Whether someone holds the lock, without ever taking it. A missing file
// means nobody does.
Result<bool> instance_lock_held(const std::filesystem::path& lock_file);

}  // namespace quarn::platform
