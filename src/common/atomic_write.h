#pragma once
// Every stored file is replaced through a sibling temporary file, flushed to
// the disk and renamed over the target, so a reader or a crash sees either
// the old contents or the new, never a part.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace quarn {

// The sibling the bytes are first written to: the target with its extension
// replaced by "tmp" (meta.json -> meta.tmp), or "tmp" added when it has none.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Creates the missing parent folders (0700), writes the bytes unchanged to the
// temporary file (0600, never through a link), flushes it, renames it onto
// the target and flushes the target's folder, so that the new name survives
// a power loss. Errors: "create {folder}: {os}", "write {temp}: {os}",
// "fsync {temp}: {os}", "rename to {target}: {os}", "fsync {folder}: {os}"
// (the target then holds the new contents). A failure before the rename
// leaves the target as it was; the temporary file is reused by the next write. Writes of
// one target follow each other: threads of this process wait for the one
// before, and other processes for the temporary file's lock.
Status write_atomic(const std::filesystem::path& target, std::string_view bytes);

// The same, calling `before_rename` with the complete, flushed temporary file
// just before the rename. Tests stop a write at that point with it.
using BeforeRename = void (*)(const std::filesystem::path& temp);
Status write_atomic(const std::filesystem::path& target, std::string_view bytes,
                    BeforeRename before_rename);

}  // namespace quarn
