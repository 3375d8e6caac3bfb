// Every process a session starts ends with the daemon, however the daemon
// ends: background jobs, nohup, setsid and double forks included, in a
// session whose shell still runs and in one whose shell has left.
#include <dirent.h>
#include <sys/resource.h>

#include <fstream>
#include <random>

#include "session_steps.h"
#include "support/daemon_process.h"
#include "support/read_text.h"

namespace quarn::test {
namespace {

// The live processes whose environment holds `tag` (it reaches them from the
// daemon through every shell), found by their own /proc entries.
std::vector<int> tagged_processes(const std::string& tag) {
  std::vector<int> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::string env = read_text("/proc/" + std::string(entry->d_name) + "/environ");
    if (env.find(tag) != std::string::npos) out.push_back(static_cast<int>(pid));
  }
  ::closedir(proc);
  return out;
}

class ProcessTree : public ::testing::TestWithParam<int> {
 protected:
  void TearDown() override {
    // Whatever outlived a failed check is ended here, one by one by pid.
    for (int pid : tagged_processes(tag_)) ::kill(pid, SIGKILL);
  }
  const std::string tag_ = "QUARN_TREE_TAG=" + std::to_string(std::random_device()()) + "-" +
                           std::to_string(::getpid());
};

TEST_P(ProcessTree, BackgroundJobsDieWithTheDaemon) {
  const int sig = GetParam();
  // A crash must not leave a core file behind the test.
  rlimit no_core{};
  ::setrlimit(RLIMIT_CORE, &no_core);
  const auto eq = tag_.find('=');
  // The sanitizer's own fault report, symbolised, can outlast the wait on a
  // busy machine; the fault takes its plain course here, as in a release.
  Daemon daemon(std::map<std::string, std::string>{{tag_.substr(0, eq), tag_.substr(eq + 1)},
                                                   {"ASAN_OPTIONS", "handle_segv=0"}});
  ASSERT_TRUE(daemon.start()) << daemon.stderr_text();
  Client client(daemon.socket_path());
  ASSERT_TRUE(greet(client));

  // One session keeps its shell; the other's shell ends once its jobs are
  // out, leaving them orphans.
  const std::string jobs =
      "sleep 1001 & nohup sleep 1002 >/dev/null 2>&1 & setsid sleep 1003 >/dev/null 2>&1 & "
      "(sleep 1004 >/dev/null 2>&1 &) ; setsid sh -c 'sleep 1005 & wait' </dev/null >/dev/null 2>&1 &";
  ASSERT_TRUE(client.send_json(FrameTag::Spawn, spawn_request(2, kUuidA)));
  ASSERT_TRUE(client.until(FrameTag::Spawned));
  Seen seen;
  type(client, kUuidA, jobs + " echo st''arted\n");
  ASSERT_TRUE(read_until_output(client, kUuidA, "started", seen)) << seen.output;
  auto leaving = spawn_request(3, kUuidB);
  leaving.execCmd = jobs + " true\n";
  ASSERT_TRUE(client.send_json(FrameTag::Spawn, leaving));
  ASSERT_TRUE(client.until(FrameTag::Spawned));

  // Each session: a shell (the first), six sleeps, two sh -c wrappers.
  ASSERT_TRUE(wait_for([&] { return tagged_processes(tag_).size() >= 2 * 6 + 1; }))
      << tagged_processes(tag_).size() << " processes";
  ASSERT_EQ(::kill(daemon.pid(), sig), 0);
  ASSERT_TRUE(daemon.wait_exit(10s)) << "the daemon did not end on signal " << sig;
  EXPECT_TRUE(wait_for([&] { return tagged_processes(tag_).empty(); }, 10s))
      << tagged_processes(tag_).size() << " processes outlived the daemon";
}

INSTANTIATE_TEST_SUITE_P(Signals, ProcessTree, ::testing::Values(SIGKILL, SIGSEGV, SIGTERM),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
}  // namespace quarn::test
