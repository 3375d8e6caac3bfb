// Process statistics: a busy terminal against an idle one, in process and
// on the daemon; the refresh rule of the in-process table; the application
// and daemon figures.

#include <gtest/gtest.h>
#include <cstdlib>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/pty/quarn_process_monitor.h"
#include "app/pty/sys_monitor.h"
#include "app/terminals/stats_commands.h"
#include "common/uuid.h"
#include "integration/client/local_node.h"
#include "platform/process_id.h"
#include "platform/process_table.h"
#include "support/daemon_process.h"
#include "terminal_harness.h"

namespace quarn::test {
namespace {

using namespace std::chrono_literals;
namespace t = app::terminals;

constexpr const char* kBusyLoop = "while :; do :; done\n";

// Polls both terminals until the busy one reads clearly above the idle one.
bool busy_exceeds_idle(const std::function<std::optional<app::ProcessUsage>()>& busy,
                       const std::function<std::optional<app::ProcessUsage>()>& idle) {
  return wait_for(
      [&] {
        auto b = busy();
        auto i = idle();
        return b && i && b->cpu.value > i->cpu.value + 20.0f;
      },
      20s);
}

TEST_F(TerminalTest, ABusyInProcessTerminalReadsAboveAnIdleOne) {
  auto busy = spawn_and_wait(services_, *events_, spawn_args(std::make_shared<RecordingChannel>(), "busy"));
  auto idle = spawn_and_wait(services_, *events_, spawn_args(std::make_shared<RecordingChannel>(), "idle"));
  ASSERT_TRUE(busy && busy->error.is_null() && idle && idle->error.is_null());
  ASSERT_TRUE(t::pty_write(services_, busy->id(), kBusyLoop, std::nullopt).ok());
  app::SysMonitor monitor;
  // A number never asks a daemon, so a remote node id changes nothing.
  EXPECT_TRUE(busy_exceeds_idle([&] { return t::pty_stats(services_, monitor, busy->id(), "node-7"); },
                                [&] { return t::pty_stats(services_, monitor, idle->id(), std::nullopt); }));
  auto figures = t::pty_stats(services_, monitor, idle->id(), std::nullopt);
  ASSERT_TRUE(figures);
  EXPECT_EQ(figures->pid, idle->pid());
  EXPECT_GT(figures->memoryBytes, 0u);
  EXPECT_EQ(json::write(app::ProcessUsage{7, 1.5f, 4096}), "{\"pid\":7,\"cpu\":1.5,\"memoryBytes\":4096}");
}

TEST_F(TerminalTest, StatisticsOfNothingAreNull) {
  app::SysMonitor monitor;
  const std::string uuid = new_uuid_v7();
  EXPECT_FALSE(t::pty_stats(services_, monitor, 5u, std::nullopt));
  EXPECT_FALSE(t::pty_stats(services_, monitor, uuid, std::nullopt));  // no client
  EXPECT_FALSE(t::pty_stats(services_, monitor, std::string("not-a-uuid"), std::nullopt));
  EXPECT_FALSE(monitor.last_refresh());  // none of these needed the table
}

TEST(SysMonitorRefresh, OneFullRefreshServesEveryCallWithin800Milliseconds) {
  app::SysMonitor monitor;
  const std::uint32_t self = platform::current_pid();
  const auto t0 = app::SysMonitor::Clock::now();
  struct Step {
    std::chrono::milliseconds at;
    std::chrono::milliseconds refreshed_at;
  };
  const std::vector<Step> steps = {{0ms, 0ms}, {300ms, 0ms}, {799ms, 0ms}, {800ms, 800ms},
                                   {500ms, 800ms} /* clock behind: kept */, {1700ms, 1700ms}};
  for (const auto& step : steps) {
    auto usage = monitor.shell_tree_usage(self, t0 + step.at);
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->pid, self);
    EXPECT_EQ(monitor.last_refresh(), t0 + step.refreshed_at) << step.at.count();
  }
  EXPECT_FALSE(monitor.shell_tree_usage(0x7ffffff0u, t0 + 1700ms));
}

TEST(QuarnStats, TheApplicationAndTheDaemonCountAndAMissingOneIsNull) {
  const std::uint32_t self = platform::current_pid();
  app::QuarnProcessMonitor own;
  auto alone = t::quarn_stats(own, nullptr);
  ASSERT_TRUE(alone.app);
  EXPECT_EQ(alone.app->pid, self);
  EXPECT_FALSE(alone.daemon);
  EXPECT_EQ(alone.cpu.value, alone.app->cpu.value);
  EXPECT_EQ(alone.memoryBytes, alone.app->memoryBytes);
  EXPECT_GT(alone.memoryBytes, 0u);
  EXPECT_EQ(own.usage(self).daemon, std::nullopt);  // the daemon's pid is ours: measured once

  // An application process that is not in the table counts as nothing.
  app::QuarnProcessMonitor missing(0x7ffffff0u);
  auto only_daemon = missing.usage(self);
  EXPECT_FALSE(only_daemon.app);
  ASSERT_TRUE(only_daemon.daemon);
  EXPECT_EQ(only_daemon.memoryBytes, only_daemon.daemon->memoryBytes);
  const std::string text = json::write(only_daemon);
  EXPECT_EQ(text.find("\"app\":null"), text.find("\"app\""));
}

// Only the application's own process counts: a child of it (as the web
// view's processes are) does not, however much it holds. The child holds
// 64 MiB of its own, far above what this process's memory moves by meanwhile.
TEST(QuarnStats, TheApplicationCountsAloneWithoutTheProcessesItStarted) {
  const std::uint32_t self = platform::current_pid();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t helper = ::fork();
  if (helper == 0) {
    constexpr std::size_t kHeld = 64u << 20;
    auto* block = static_cast<volatile char*>(std::malloc(kHeld));
    for (std::size_t i = 0; block != nullptr && i < kHeld; i += 4096) block[i] = 1;
    char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(helper, 0);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  const std::uint32_t both[] = {self, static_cast<std::uint32_t>(helper)};
  platform::ProcessTable table;
  table.refresh_processes(both);
  const std::uint64_t one = table.processes().at(static_cast<std::uint32_t>(helper)).memory_bytes;

  app::QuarnProcessMonitor own;
  std::vector<std::uint64_t> seen;
  for (int call = 0; call < 12; ++call) seen.push_back(t::quarn_stats(own, nullptr).memoryBytes);
  table.refresh_processes(both);
  const std::uint64_t alone = table.processes().at(self).memory_bytes;
  ::kill(helper, SIGKILL);
  ::waitpid(helper, nullptr, 0);
  for (std::uint64_t got : seen) {
    EXPECT_LT(got > alone ? got - alone : alone - got, one / 2) << got << " against " << alone << " alone";
  }
}

class DaemonStats : public LocalNode {};

TEST_F(DaemonStats, ABusyDaemonSessionReadsAboveAnIdleOneUnderAnyUuidForm) {
  auto events = std::make_shared<RecordingSink>();
  auto c = connect(events);
  ASSERT_TRUE(c.ok()) << c.error();
  auto services = make_services(events);
  services.daemon->set_client("local", *c);
  std::vector<std::string> uuids;
  for (const char* token : {"busy", "idle"}) {
    auto args = spawn_args(std::make_shared<RecordingChannel>(), token);
    args.uuid = new_uuid_v7();
    auto spawned = spawn_and_wait(services, *events, args);
    ASSERT_TRUE(spawned && spawned->error.is_null());
    uuids.push_back(*args.uuid);
  }
  ASSERT_TRUE(t::pty_write(services, uuids[0], kBusyLoop, std::nullopt).ok());
  app::SysMonitor monitor;
  std::string upper = uuids[0];
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(busy_exceeds_idle([&] { return t::pty_stats(services, monitor, upper, std::nullopt); },
                                [&] { return t::pty_stats(services, monitor, uuids[1], "local"); }));
  // The daemon's figures, not ones computed here.
  EXPECT_FALSE(monitor.last_refresh());
  auto sessions = (*c)->list_sessions();
  ASSERT_TRUE(sessions.ok());
  for (const auto& session : *sessions) {
    if (session.uuid == uuids[1]) {
      EXPECT_EQ(t::pty_stats(services, monitor, uuids[1], std::nullopt)->pid, session.shellPid);
    }
  }

  // The daemon counts alone: the busy shell it runs keeps a processor
  // busy, the daemon itself does not.
  app::QuarnProcessMonitor own;
  auto both = t::quarn_stats(own, services.daemon.get());
  ASSERT_TRUE(both.app && both.daemon);
  EXPECT_EQ(both.daemon->pid, *(*c)->daemon_pid());
  EXPECT_EQ(both.memoryBytes, both.app->memoryBytes + both.daemon->memoryBytes);
  EXPECT_LT(both.daemon->cpu.value, 50.0f);
  t::pty_kill_all(services);
}

}  // namespace
}  // namespace quarn::test
