// Finding and starting the local daemon, with stand-in programs in place of
// the real one and a private runtime folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "client/local_daemon.h"
#include "platform/instance_lock.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quarn::test {
namespace {

using namespace std::chrono_literals;

class LocalLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(runtime_.path().c_str(), 0700);
    env_.set("XDG_RUNTIME_DIR", runtime_.str());
  }
  client::LocalDaemonPaths paths() {
    auto p = client::local_daemon_paths();
    EXPECT_TRUE(p.ok());
    return *p;
  }
  std::string write_script(const std::string& name, const std::string& body) {
    std::string path = work_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0700);
    return path;
  }
  static std::string read_when_present(const std::string& path, std::chrono::milliseconds timeout = 5s) {
    for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
      std::ifstream in(path);
      std::string all((std::istreambuf_iterator<char>(in)), {});
      if (all.find("done\n") != std::string::npos) return all;
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }

  TempDir runtime_{"quarn-run"};
  TempDir work_{"quarn-work"};
  ScopedEnv env_;
};

TEST_F(LocalLaunch, TheNamesAreTheDaemonsOwn) {
  auto p = paths();
  EXPECT_EQ(p.socket.parent_path(), runtime_.path());
  EXPECT_EQ(p.socket.filename().string().rfind("quarn-S-1-22-1-", 0), 0u);
  EXPECT_EQ(p.socket.extension(), ".sock");
  EXPECT_EQ(p.lock.filename().string().rfind("quarnd-S-1-22-1-", 0), 0u);
  EXPECT_EQ(p.lock.extension(), ".lock");
}

// What the started program finds: its arguments, its standard handles, and
// that it is in a session of its own and is not our child.
TEST_F(LocalLaunch, TheDaemonStartsDetachedWithOneArgument) {
  const std::string report = work_ / "report";
  env_.set("QUARN_TEST_REPORT", report);
  std::string program = write_script("fake-daemon", R"sh(
args="args:$#:$1"
fd0=$(readlink /proc/$$/fd/0); fd1=$(readlink /proc/$$/fd/1); fd2=$(readlink /proc/$$/fd/2)
set -- $(cut -d' ' -f4,6 /proc/$$/stat)
printf '%s\nfd0:%s\nfd1:%s\nfd2:%s\nparent:%s\nsession:%s\ndone\n' "$args" "$fd0" "$fd1" "$fd2" "$1" "$2" > "$QUARN_TEST_REPORT.tmp"
mv "$QUARN_TEST_REPORT.tmp" "$QUARN_TEST_REPORT"
)sh");
  ASSERT_TRUE(client::spawn_daemon_process(program).ok());
  std::string got = read_when_present(report);
  EXPECT_NE(got.find("args:1:--daemon\n"), std::string::npos) << got;
  for (const char* fd : {"fd0:/dev/null\n", "fd1:/dev/null\n", "fd2:/dev/null\n"}) {
    EXPECT_NE(got.find(fd), std::string::npos) << got;
  }
  // A session of its own (led by the first fork, which has ended), and no
  // child of ours.
  EXPECT_EQ(got.find("session:" + std::to_string(::getsid(0)) + "\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("parent:" + std::to_string(::getpid()) + "\n"), std::string::npos) << got;
  EXPECT_NE(got.find("session:"), std::string::npos) << got;
}

TEST_F(LocalLaunch, AProgramThatCannotStartFailsAtOnceWithTheSystemsText) {
  const auto start = std::chrono::steady_clock::now();
  auto client = client::connect_local_daemon(nullptr, 1, {work_ / "missing-quarn", {}});
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error(), "No such file or directory (os error 2)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  std::string not_executable = work_ / "plain";
  std::ofstream(not_executable) << "x";
  auto refused = client::spawn_daemon_process(not_executable);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
}

// A daemon that holds its lock but never opens its socket, as one that is
// shutting down: nothing is started, and the attempt gives up after 5 s.
TEST_F(LocalLaunch, AHeldLockWithoutASocketTimesOut) {
  auto lock = platform::take_instance_lock(paths().lock);
  ASSERT_TRUE(lock.ok() && lock->has_value());
  const std::string started = work_ / "started";
  std::string program = write_script("would-start", "touch '" + started + "'\n");
  auto client = client::connect_local_daemon(nullptr, 1, {program, {}});
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error(), "timed out connecting to the local quarnd pipe");
  EXPECT_FALSE(std::filesystem::exists(started));
}

TEST_F(LocalLaunch, RunningFollowsTheLockAndTheWaitEndsWithIt) {
  EXPECT_FALSE(client::daemon_running());
  auto lock = platform::take_instance_lock(paths().lock);
  ASSERT_TRUE(lock.ok() && lock->has_value());
  EXPECT_TRUE(client::daemon_running());
  EXPECT_TRUE(client::daemon_running());  // the probe never takes the lock

  auto start = std::chrono::steady_clock::now();
  client::wait_daemon_exit(150ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);

  std::thread release([&] {
    std::this_thread::sleep_for(100ms);
    lock->reset();
  });
  start = std::chrono::steady_clock::now();
  client::wait_daemon_exit(5s);
  release.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(client::daemon_running());
}

// The daemon passes an unsafe folder over for the private fallback, and the
// application looks for it in the same place.
TEST_F(LocalLaunch, AnUnsafeRuntimeFolderIsPassedOverAsTheDaemonDoes) {
  ::chmod(runtime_.path().c_str(), 0755);
  auto paths = client::local_daemon_paths();
  ASSERT_TRUE(paths.ok()) << paths.error();
  const std::filesystem::path fallback = "/tmp/quarn-" + std::to_string(::geteuid());
  EXPECT_EQ(paths->socket.parent_path(), fallback);
  EXPECT_EQ(paths->lock.parent_path(), fallback);
}

}  // namespace
}  // namespace quarn::test
