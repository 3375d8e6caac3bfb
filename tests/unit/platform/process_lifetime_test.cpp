// Children of a process that entered the kill-on-close tie die with it. Each
// case runs an "owner" process forked from the test; the test is made a child
// subreaper so that orphans come back to it to be reaped, and it kills every
// group it saw before it ends, so nothing is left behind.
#include "platform/process_lifetime.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/thread.h"

namespace quarn::platform {
namespace {

// What the owner reports through a pipe once its shell runs.
struct OwnerReport {
  int shell_pid = 0;
  char spawn_thread[32] = {};
};

// The owner: ties itself, forks a shell on the spawner thread as a session
// leader that leaves a background sleep in its own group, registers that
// group, reports, and waits to be ended.
[[noreturn]] void run_owner(int report_fd) {
  enter_kill_on_close_job(false);
  OwnerReport report;
  int parent = ::getpid();
  report.shell_pid = run_on_spawner([&] {
    std::string name = current_thread_name();
    std::strncpy(report.spawn_thread, name.c_str(), sizeof report.spawn_thread - 1);
    pid_t pid = ::fork();
    if (pid == 0) {
      tie_child_to_parent(parent);
      ::setsid();
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execl("/bin/sh", "sh", "-c", "sleep 300 & sleep 301", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return static_cast<int>(pid);
  });
  register_process_group(report.shell_pid);
  (void)!::write(report_fd, &report, sizeof report);
  for (;;) ::pause();
}

bool group_gone(int pgid) { return ::kill(-pgid, 0) != 0 && errno == ESRCH; }

bool process_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Reaps whatever came back to us until `done` holds or 10 seconds pass.
template <class Done>
bool reap_until(Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ProcessLifetime, ShellsDieWithTheirOwner) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Case {
    const char* name;
    int signal;
    bool group_killed;  // an orderly end takes the whole group
  };
  for (const Case& c : {Case{"orderly SIGTERM", SIGTERM, true}, Case{"orderly SIGINT", SIGINT, true},
                        Case{"SIGKILL", SIGKILL, false}}) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
      ::close(fds[0]);
      run_owner(fds[1]);
    }
    ::close(fds[1]);
    OwnerReport report;
    ASSERT_EQ(::read(fds[0], &report, sizeof report), static_cast<ssize_t>(sizeof report));
    ::close(fds[0]);
    EXPECT_STREQ(report.spawn_thread, "quarn-spawner");
    ASSERT_GT(report.shell_pid, 0);
    // Let the shell start its background sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    ASSERT_EQ(::kill(owner, c.signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(owner, &status, 0), owner);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;

    EXPECT_TRUE(reap_until([&] { return process_gone(report.shell_pid); })) << "the shell survived its owner";
    if (c.group_killed) {
      EXPECT_TRUE(reap_until([&] { return group_gone(report.shell_pid); })) << "a group member survived";
    }
    // Whatever the death signal alone left behind goes now.
    ::kill(-report.shell_pid, SIGKILL);
    reap_until([&] { return group_gone(report.shell_pid); });
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(ProcessLifetime, SpawnerRunsJobsFromAnyThreadInTurn) {
  std::vector<std::thread> callers;
  std::vector<std::string> names(8);
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      run_on_spawner([&] {
        names[i] = current_thread_name();
        return 0;
      });
    });
  }
  for (auto& t : callers) t.join();
  for (const auto& n : names) EXPECT_EQ(n, "quarn-spawner");
  // A job that itself asks the spawner runs in place rather than waiting on itself.
  int nested = run_on_spawner([] { return run_on_spawner([] { return 42; }); });
  EXPECT_EQ(nested, 42);
}

}  // namespace
}  // namespace quarn::platform
