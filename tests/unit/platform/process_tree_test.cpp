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

ProcessInfo child_of(std::optional<std::uint32_t> parent) {
  ProcessInfo p;
  p.parent = parent;
  return p;
}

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
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.root;
  }
}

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
