// The process table read from the running machine, with real children.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "platform/process_table.h"

extern char** environ;

namespace quarn::platform {
namespace {

// A child process killed and reaped when the test ends.
class Child {
 public:
  explicit Child(const char* script) {
    const char* argv[] = {"/bin/sh", "-c", script, nullptr};
    if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_ = -1;
};

TEST(ProcessTable, BusyAndIdleChildrenAreTold) {
  Child busy("while :; do :; done");
  Child idle("exec sleep 30");
  ASSERT_GT(busy.pid(), 0u);
  ASSERT_GT(idle.pid(), 0u);
  ProcessTable table;
  table.refresh();
  // A busy machine can give the loop less than a tenth of a core in one
  // spell; the figures are read again, spell after spell, until it has had
  // its share or the time is up.
  const auto told = [&] {
    const auto& b = table.processes().at(busy.pid());
    const auto& i = table.processes().at(idle.pid());
    return b.cpu_percent > 10.0f && b.cpu_percent > i.cpu_percent + 10.0f;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    table.refresh();
    ASSERT_TRUE(table.processes().count(busy.pid()));
    ASSERT_TRUE(table.processes().count(idle.pid()));
  } while (!told() && std::chrono::steady_clock::now() < deadline);
  const auto& procs = table.processes();
  const auto& b = procs.at(busy.pid());
  const auto& i = procs.at(idle.pid());
  EXPECT_EQ(b.parent, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(i.parent, static_cast<std::uint32_t>(::getpid()));
  EXPECT_GT(b.cpu_percent, 10.0f);
  EXPECT_GT(b.cpu_percent, i.cpu_percent + 10.0f);
  EXPECT_LT(i.cpu_percent, 5.0f);
  EXPECT_GT(b.memory_bytes, 0u);
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_LE(b.start_time_secs, now + 1);
  EXPECT_GE(b.start_time_secs + 60, now);
}

TEST(ProcessTable, EndedProcessesAreDropped) {
  ProcessTable table;
  std::uint32_t pid = 0;
  {
    Child child("exec sleep 30");
    pid = child.pid();
    table.refresh();
    ASSERT_TRUE(table.processes().count(pid));
  }
  table.refresh();
  EXPECT_FALSE(table.processes().count(pid));
  EXPECT_TRUE(table.processes().count(static_cast<std::uint32_t>(::getpid())));
}

}  // namespace
}  // namespace quarn::platform
