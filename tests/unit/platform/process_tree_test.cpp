// Walking process trees off a table, and refreshing just a few processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/process_id.h"
#include "platform/process_table.h"
#include "platform/process_tree.h"

namespace quarn::platform {
namespace {

// The process id is the table's key, so an entry carries only its parent; std::nullopt stands for
// a process with no known parent.
ProcessInfo child_of(std::optional<std::uint32_t> parent) {
  ProcessInfo p;
  p.parent = parent;
  return p;
}

// Callers pass one figure as both bytes and cpu, so a single expected number can check both sums.
ProcessInfo using_memory(std::optional<std::uint32_t> parent, std::uint64_t bytes, float cpu) {
  ProcessInfo p = child_of(parent);
  p.memory_bytes = bytes;
  p.cpu_percent = cpu;
  return p;
}

// The figures are distinct powers of two, so a total tells exactly which processes were counted,
// and how often. The whole tree under 10 is 1+2+4+8+16+32 = 63; setting 15 and 13 apart takes off
// 32 and 8+16, leaving 7.
TEST(TreeUsageApart, TheRootsTreeWithoutTheTreesSetApart) {
  // 10 -> 11 -> 12, 10 -> 13 -> 14, 10 -> 15; 30 <-> 31 a loop of reused ids.
  const ProcessTable::Map table = {
      {10, using_memory(1, 1, 1)},   {11, using_memory(10, 2, 2)},  {12, using_memory(11, 4, 4)},
      {13, using_memory(10, 8, 8)},  {14, using_memory(13, 16, 16)}, {15, using_memory(10, 32, 32)},
      {30, using_memory(31, 64, 64)}, {31, using_memory(30, 128, 128)},
  };
  struct Case {
    const char* what;
    std::uint32_t root;
    std::vector<std::uint32_t> apart;
    std::optional<std::uint64_t> memory;  // the cpu figures are the same numbers
  };
  const std::vector<Case> cases = {
      {"nothing set apart", 10, {}, 63},
      {"one subtree apart", 10, {11}, 1 + 8 + 16 + 32},
      {"a leaf and a subtree apart", 10, {15, 13}, 1 + 2 + 4},
      {"the root itself cannot be set apart", 10, {10}, 63},
      {"a process outside the tree changes nothing", 10, {30}, 63},
      {"a loop of reused ids counts each once", 30, {}, 64 + 128},
      {"a root that is not there", 99, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = tree_usage_apart(table, c.root, c.apart);
    // Asserted before the figures are read: past this point a result without a value means the
    // case expected none, so skipping it hides nothing.
    ASSERT_EQ(got.has_value(), c.memory.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->memory, *c.memory) << c.what;
    EXPECT_FLOAT_EQ(got->cpu, static_cast<float>(*c.memory)) << c.what;
  }
}

// The loops would keep a walk without a memory of visited ids going forever. From 30 the walk
// meets 31, whose child is 30 again, and the answer must be 31 alone.
TEST(Descendants, EveryLevelBelowTheRootOnceAndNeverTheRootItself) {
  // 10 -> 11 -> 12 -> 13, 10 -> 14; 30 <-> 31 a loop of reused ids; 40 whose
  // child 41 names it back as its own child.
  const ProcessTable::Map table = {
      {10, child_of(1)},  {11, child_of(10)}, {12, child_of(11)}, {13, child_of(12)}, {14, child_of(10)},
      {30, child_of(31)}, {31, child_of(30)}, {40, child_of(41)}, {41, child_of(40)}, {50, child_of(std::nullopt)},
  };
  struct Case {
    std::uint32_t root;
    std::vector<std::uint32_t> want;
  };
  const std::vector<Case> cases = {
      {10, {11, 12, 13, 14}}, {12, {13}}, {13, {}}, {30, {31}}, {40, {41}}, {50, {}}, {99, {}},
  };
  for (const auto& c : cases) {
    auto got = descendants_of(table, c.root);
    // Sorting makes the comparison independent of the walk's order, yet an id reported twice stays
    // twice in the vector and still fails.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.root;
  }
}

// The child only pauses, so it is alive at the first refresh. It must be killed and also reaped
// before the second, because an unreaped child keeps its id and its process entry.
TEST(ProcessTableRefresh, ListedProcessesAreReadAnewAndEndedOnesLeave) {
  pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  const std::uint32_t self = current_pid();
  const std::uint32_t kid = static_cast<std::uint32_t>(child);
  ProcessTable table;
  const std::uint32_t both[] = {self, kid};
  table.refresh_processes(both);
  // Exactly two entries: a refresh by list brings in the listed processes and no others.
  ASSERT_EQ(table.processes().size(), 2u);
  EXPECT_EQ(table.processes().at(kid).parent, self);
  EXPECT_GT(table.processes().at(self).memory_bytes, 0u);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  table.refresh_processes(both);
  EXPECT_EQ(table.processes().count(kid), 0u);
  EXPECT_EQ(table.processes().count(self), 1u);
  // A process that is not listed keeps its entry untouched.
  const std::uint32_t none[] = {0x7ffffff0u};
  table.refresh_processes(none);
  EXPECT_EQ(table.processes().count(self), 1u);
}

}  // namespace
}  // namespace quarn::platform
