#pragma once
// What a listing reports of one path, following symbolic links: its kind,
// its size as the system records it (also for folders) and its last-write
// time.

#include <cstdint>
#include <string>

#include "base/result.h"

namespace quarn::platform {

struct PathMetadata {
  bool is_dir = false;
  std::uint64_t size = 0;
  // Nanoseconds since 1970-01-01T00:00:00Z; negative before it.
  std::int64_t modified_ns = 0;
};

// Fails with the errno value.
Result<PathMetadata, int> metadata_following(const std::string& path);

}  // namespace quarn::platform
