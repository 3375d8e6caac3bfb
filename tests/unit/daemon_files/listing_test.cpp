// Process-tree statistics, the refresh rule, SystemInfo and the session list.
#include <gtest/gtest.h>

#include "daemon/listing/daemon_process_monitor.h"
#include "daemon/listing/session_listing.h"
#include "daemon/listing/system_info.h"
#include "platform/process_id.h"

namespace quarn::daemon {
namespace {

// Covers the process figures and the system and session replies built from them. This helper makes
// rows for a fixed process table, so the sums over process trees can be checked without real
// processes. The monitor test uses the live table but passes its own times, which makes the
// refresh rule testable without waiting. The last tests check that facts and usage land in the
// right reply fields, down to the exact JSON of a session list.
platform::ProcessInfo proc(std::optional<std::uint32_t> parent, float cpu, std::uint64_t mem) {
  platform::ProcessInfo p;
  p.parent = parent;
  p.cpu_percent = cpu;
  p.memory_bytes = mem;
  return p;
}

// A tree is its root plus all descendants. Root 10 takes in 11, 12 and 13: 1.5 + 2.0 + 4.0 + 0.5 =
// 8.0 percent and 100 + 200 + 400 + 800 = 1500 bytes.
TEST(TreeUsage, SumsEveryDescendantOnceEvenInLoops) {
  // 10 -> 11 -> 12 (grandchild), 10 -> 13; 20 alone; 30 <-> 31 a loop of
  // reused ids; 40's parent is missing from the table.
  const platform::ProcessTable::Map table = {
      {10, proc(1, 1.5f, 100)},  {11, proc(10, 2.0f, 200)}, {12, proc(11, 4.0f, 400)},
      {13, proc(10, 0.5f, 800)}, {20, proc(1, 0.0f, 5)},    {30, proc(31, 1.0f, 1)},
      {31, proc(30, 2.0f, 2)},   {40, proc(99, 3.0f, 7)},
  };
  struct Case {
    std::uint32_t root;
    std::optional<TreeUsage> want;
  };
  // Roots 10 and 11 are asked for together although one contains the other, so a process may count
  // toward several roots but just once within each. From 30 the walk reaches 31 and must stop on
  // returning to 30, giving 3.0 and 3. Pid 77 is not in the table and gets no entry, which is not
  // the same as zero usage.
  const std::vector<Case> cases = {
      {10, TreeUsage{8.0f, 1500}}, {11, TreeUsage{6.0f, 600}}, {20, TreeUsage{0.0f, 5}},
      {30, TreeUsage{3.0f, 3}},    {40, TreeUsage{3.0f, 7}},   {77, std::nullopt},
  };
  std::vector<std::uint32_t> roots;
  for (const auto& c : cases) roots.push_back(c.root);
  auto usage = tree_usage(table, roots);
  for (const auto& c : cases) {
    auto it = usage.find(c.root);
    ASSERT_EQ(it != usage.end(), c.want.has_value()) << c.root;
    // Without this, a root that is rightly absent would lead to reading through the end iterator
    // below.
    if (!c.want) continue;
    EXPECT_FLOAT_EQ(it->second.cpu, c.want->cpu) << c.root;
    EXPECT_EQ(it->second.memory, c.want->memory) << c.root;
  }
  EXPECT_TRUE(tree_usage(table, {}).empty());
}

TEST(DaemonProcessMonitor, RefreshesAtMostOncePerInterval) {
  DaemonProcessMonitor monitor;
  using namespace std::chrono;
  const auto t0 = DaemonProcessMonitor::Clock::now();
  const std::uint32_t self = platform::current_pid();
  struct Step {
    DaemonProcessMonitor::Clock::duration at;
    DaemonProcessMonitor::Clock::duration refreshed_at;
  };
  // The steps share one monitor and build on each other. At 1499999999ns the table is one
  // nanosecond too young, and at 1500ms it is renewed. The reading of 1000ms after that must
  // neither refresh nor wrap into a huge age. The next refresh is due at 1500 + 1500 = 3000ms.
  const std::vector<Step> steps = {
      {0ms, 0ms},
      {1000ms, 0ms},
      {1499999999ns, 0ms},
      {1500ms, 1500ms},
      {1000ms, 1500ms},  // a clock reading earlier than the last refresh
      {3000ms, 3000ms},
  };
  // Creating the monitor does not fill the table. The first call to usage does, whatever time it
  // is given.
  EXPECT_EQ(monitor.last_refresh(), std::nullopt);
  for (const auto& s : steps) {
    auto usage = monitor.usage(std::span(&self, 1), t0 + s.at);
    EXPECT_TRUE(usage.count(self)) << "our own process is in the table";
    EXPECT_EQ(monitor.last_refresh(), t0 + s.refreshed_at) << duration_cast<nanoseconds>(s.at).count();
  }
}

// The mapping is tested on made-up facts, so an absent CPU brand can be checked to stay absent
// rather than become an empty string.
TEST(SystemInfo, MapsTheFactsAndRefreshesOnlyTheUptime) {
  platform::SystemFacts facts;
  facts.arch = "aarch64";
  facts.os_name = "Debian GNU/Linux";
  facts.cpu_brand = std::nullopt;
  facts.physical_cores = 4;
  facts.logical_cores = 8;
  facts.total_memory_bytes = 1ull << 34;
  auto info = system_info_from(facts, 99);
  EXPECT_EQ(info.platform, "linux");
  EXPECT_EQ(info.arch, "aarch64");
  EXPECT_EQ(info.osName, "Debian GNU/Linux");
  EXPECT_EQ(info.cpuBrand, std::nullopt);
  EXPECT_EQ(info.physicalCores, 4u);
  EXPECT_EQ(info.logicalCores, 8u);
  EXPECT_EQ(info.totalMemoryBytes, 1ull << 34);
  EXPECT_EQ(info.uptimeSecs, 99u);

  auto first = system_info_reply();
  auto second = system_info_reply();
  EXPECT_EQ(first.platform, "linux");
  EXPECT_GT(first.logicalCores, 0u);
  EXPECT_GT(second.uptimeSecs, 0u);
  // The uptime may advance between the two calls, so it is made equal before the JSON of the
  // remaining fields is compared.
  second.uptimeSecs = first.uptimeSecs;
  EXPECT_EQ(json::write(first), json::write(second));
}

TEST(ListReply, CarriesSnapshotsInOrderWithTheirTreesUsage) {
  SessionSnapshot with_shell;
  with_shell.uuid = "0190a8b2-0000-7000-8000-00000000000a";
  with_shell.kind = "terminal";
  with_shell.shell_pid = 10;
  with_shell.alive = true;
  with_shell.total_written = 42;
  with_shell.spawned_at = -5;
  with_shell.quarn_id = "p1";
  SessionSnapshot gone = with_shell;
  gone.uuid = "0190a8b2-0000-7000-8000-00000000000b";
  gone.shell_pid = 11;  // ended: not in the usage map
  gone.alive = false;
  SessionSnapshot no_pid = with_shell;
  no_pid.uuid = "0190a8b2-0000-7000-8000-00000000000c";
  no_pid.shell_pid = std::nullopt;
  // Memory is 0 on purpose: a measured zero must be written as 0, while a session without usage
  // gets null. The value 12.5 is exact in binary, so its JSON text has no rounding digits.
  const UsageMap usage = {{10, TreeUsage{12.5f, 0}}};
  // Both ways to have no usage appear: pid 11 is set but not in the map, and the third session has
  // no pid. Either way the session stays in the list, at its place.
  auto reply = list_reply(4, {with_shell, gone, no_pid}, usage);
  EXPECT_EQ(json::write(reply),
            "{\"id\":4,\"sessions\":["
            "{\"uuid\":\"0190a8b2-0000-7000-8000-00000000000a\",\"shellPid\":10,\"kind\":\"terminal\",\"cwd\":null,"
            "\"execCmd\":null,\"alive\":true,\"totalWritten\":42,\"spawnedAt\":-5,\"quarnId\":\"p1\",\"wingId\":null,"
            "\"cpu\":12.5,\"memoryBytes\":0},"
            "{\"uuid\":\"0190a8b2-0000-7000-8000-00000000000b\",\"shellPid\":11,\"kind\":\"terminal\",\"cwd\":null,"
            "\"execCmd\":null,\"alive\":false,\"totalWritten\":42,\"spawnedAt\":-5,\"quarnId\":\"p1\",\"wingId\":null,"
            "\"cpu\":null,\"memoryBytes\":null},"
            "{\"uuid\":\"0190a8b2-0000-7000-8000-00000000000c\",\"shellPid\":null,\"kind\":\"terminal\",\"cwd\":null,"
            "\"execCmd\":null,\"alive\":true,\"totalWritten\":42,\"spawnedAt\":-5,\"quarnId\":\"p1\",\"wingId\":null,"
            "\"cpu\":null,\"memoryBytes\":null}]}");
  EXPECT_EQ(json::write(list_reply(5, {})), "{\"id\":5,\"sessions\":[]}");
}

}  // namespace
}  // namespace quarn::daemon
