#pragma once
// Process trees read off a process table: who descends from whom, and what a
// tree uses. Processes are linked only by the parent id each one records, so
// a reused id can make the links loop; every walk visits a process once.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/process_table.h"

namespace quarn::platform {

struct TreeUsage {
  float cpu = 0;             // percent, summed over the tree
  std::uint64_t memory = 0;  // bytes, summed over the tree
};
using UsageMap = std::unordered_map<std::uint32_t, TreeUsage>;

// Every process that names a parent, listed under that parent.
std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children_by_parent(const ProcessTable::Map& table);

// Sums each root's process and all its descendants; a root that is not in
// the table gets no entry.
UsageMap tree_usage(const ProcessTable::Map& table, std::span<const std::uint32_t> roots);

// Sums `root`'s process and its descendants, leaving out the processes of
// `apart` and everything below them; nothing when `root` is not in the
// table.
std::optional<TreeUsage> tree_usage_apart(const ProcessTable::Map& table, std::uint32_t root,
                                          std::span<const std::uint32_t> apart);

// The children of `root`, their children and so on, without `root` itself,
// in the order a depth-first walk from the last child reaches them.
std::vector<std::uint32_t> descendants_of(const ProcessTable::Map& table, std::uint32_t root);

}  // namespace quarn::platform
