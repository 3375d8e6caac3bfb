#include "platform/process_tree.h"

#include <unordered_set>

namespace quarn::platform {
namespace {

using Children = std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>;

// Depth first from the start ids, each process once; `visit` sees every id
// taken off the stack, in the table or not.
template <class Visit>
void walk(const Children& children, std::vector<std::uint32_t> stack, std::unordered_set<std::uint32_t> visited,
          Visit visit) {
  while (!stack.empty()) {
    std::uint32_t pid = stack.back();
    stack.pop_back();
    if (!visited.insert(pid).second) continue;
    visit(pid);
    if (auto kids = children.find(pid); kids != children.end()) {
      stack.insert(stack.end(), kids->second.begin(), kids->second.end());
    }
  }
}

}  // namespace

Children children_by_parent(const ProcessTable::Map& table) {
  Children children;
  for (const auto& [pid, info] : table) {
    if (info.parent) children[*info.parent].push_back(pid);
  }
  return children;
}

UsageMap tree_usage(const ProcessTable::Map& table, std::span<const std::uint32_t> roots) {
  UsageMap out;
  if (roots.empty()) return out;
  const Children children = children_by_parent(table);
  for (std::uint32_t root : roots) {
    if (!table.count(root)) continue;
    TreeUsage sum;
    walk(children, {root}, {}, [&](std::uint32_t pid) {
      if (auto it = table.find(pid); it != table.end()) {
        sum.cpu += it->second.cpu_percent;
        sum.memory += it->second.memory_bytes;
      }
    });
    out[root] = sum;
  }
  return out;
}

std::optional<TreeUsage> tree_usage_apart(const ProcessTable::Map& table, std::uint32_t root,
                                          std::span<const std::uint32_t> apart) {
  if (!table.count(root)) return std::nullopt;
  // Counted as visited, so the walk never enters them.
  std::unordered_set<std::uint32_t> skipped(apart.begin(), apart.end());
  skipped.erase(root);
  TreeUsage sum;
  walk(children_by_parent(table), {root}, std::move(skipped), [&](std::uint32_t pid) {
    if (auto it = table.find(pid); it != table.end()) {
      sum.cpu += it->second.cpu_percent;
      sum.memory += it->second.memory_bytes;
    }
  });
  return sum;
}

std::vector<std::uint32_t> descendants_of(const ProcessTable::Map& table, std::uint32_t root) {
  const Children children = children_by_parent(table);
  std::vector<std::uint32_t> out;
  auto kids = children.find(root);
  if (kids == children.end()) return out;
  // The root counts as visited, so a loop back to it never ends it.
  walk(children, kids->second, {root}, [&](std::uint32_t pid) { out.push_back(pid); });
  return out;
}

}  // namespace quarn::platform
