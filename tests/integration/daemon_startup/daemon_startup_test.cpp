// The real `quarn --daemon`: single instance, unsafe runtime folders, a
// missing profile, the crash log and the epoch, each in its own folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "platform/instance_lock.h"
#include "platform/runtime_dir.h"
#include "platform/user_id.h"
#include "support/daemon_process.h"
#include "support/fatal_signal.h"
#include "support/temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;

const std::regex kEpochLine(R"(quarnd: epoch ([0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})\n)");

class DaemonStartup : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(test::quarn_bin().empty()) << "QUARN_BIN is not set";
    for (const char* sub : {"run", "profile", "home", "cwd", "out"}) fs::create_directory(root_.path() / sub);
    ::chmod(run().c_str(), 0700);
  }

  fs::path run() const { return root_.path() / "run"; }
  fs::path profile() const { return root_.path() / "profile"; }
  fs::path lock_file() const { return platform::instance_lock_path(run(), platform::user_sid_string()); }

  std::map<std::string, std::string> env(bool report_epoch = true) const {
    std::map<std::string, std::string> e = {{"PATH", "/usr/bin:/bin"},
                                            {"XDG_RUNTIME_DIR", run().string()},
                                            {"USERPROFILE", profile().string()},
                                            {"HOME", (root_.path() / "home").string()}};
    if (report_epoch) e["QUARN_TEST_REPORT_EPOCH"] = "1";
    return e;
  }

  std::unique_ptr<ChildProcess> start(const std::map<std::string, std::string>& environment,
                                      std::vector<std::string> args = {"--daemon"},
                                      const std::optional<std::string>& argv0 = std::nullopt) {
    args.insert(args.begin(), test::quarn_bin());
    return std::make_unique<ChildProcess>(args, environment, root_.path() / "cwd", root_.path() / "out", argv0);
  }

  // Starts a daemon and waits until it holds its lock; returns its epoch.
  std::string start_serving(std::unique_ptr<ChildProcess>& daemon) {
    daemon = start(env());
    std::smatch m;
    std::string err;
    bool ready = test::wait_for([&] {
      err = daemon->err();
      return std::regex_match(err, m, kEpochLine);
    });
    EXPECT_TRUE(ready) << "stderr: " << err;
    auto held = platform::instance_lock_held(lock_file());
    EXPECT_TRUE(held.ok() && *held);
    return ready ? m[1].str() : "";
  }

  void stop(ChildProcess& daemon) {
    ASSERT_TRUE(daemon.signal(SIGTERM));
    EXPECT_TRUE(test::killed_by(daemon.wait(), SIGTERM));
  }

  test::TempDir root_{"quarn-daemon"};
};

TEST_F(DaemonStartup, SecondDaemonLeavesAtOnceSilentlyAndTheFirstServesOn) {
  std::unique_ptr<ChildProcess> first;
  start_serving(first);
  for (bool report_epoch : {false, true}) {
    auto second = start(env(report_epoch));
    EXPECT_TRUE(test::exited_with(second->wait(std::chrono::seconds(5)), 0));
    EXPECT_EQ(second->out(), "");
    EXPECT_EQ(second->err(), "") << "the second daemon must print nothing";
  }
  EXPECT_TRUE(first->running());
  auto held = platform::instance_lock_held(lock_file());
  EXPECT_TRUE(held.ok() && *held);
  stop(*first);
  auto released = platform::instance_lock_held(lock_file());
  EXPECT_TRUE(released.ok() && !*released) << "the lock goes with its process";
}

TEST_F(DaemonStartup, EveryStartHasANewEpoch) {
  std::unique_ptr<ChildProcess> daemon;
  std::string a = start_serving(daemon);
  stop(*daemon);
  std::string b = start_serving(daemon);
  stop(*daemon);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
}

TEST_F(DaemonStartup, UnsafeRuntimeFolderIsReportedOnceAndNothingServes) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    std::string problem;
  };
  const bool root_user = ::geteuid() == 0;
  std::vector<Case> cases = {
      {"group can enter", [](const fs::path& p) { ::chmod(p.c_str(), 0710); },
       "its mode 0710 lets others in (0700 is needed)"},
      {"world writable", [](const fs::path& p) { ::chmod(p.c_str(), 0777); },
       "its mode 0777 lets others in (0700 is needed)"},
      {"a link", [](const fs::path& p) {
         fs::rename(p, p.string() + "-real");
         fs::create_directory_symlink(p.string() + "-real", p);
       },
       "it is a symbolic link"},
  };
  if (root_user) {
    cases.push_back({"another owner", [](const fs::path& p) { ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0); },
                     "it is owned by uid 65534, not by uid 0"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path folder = root_.path() / (std::string("run-") + std::to_string(&c - cases.data()));
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    c.spoil(folder);
    auto e = env();
    e["XDG_RUNTIME_DIR"] = folder.string();
    auto daemon = start(e);
    EXPECT_TRUE(test::exited_with(daemon->wait(), 0));
    EXPECT_EQ(daemon->err(), "quarnd: runtime folder " + folder.string() + " is not safe: " + c.problem + "\n");
    EXPECT_EQ(daemon->out(), "");
    fs::path real = fs::is_symlink(folder) ? fs::path(folder.string() + "-real") : folder;
    EXPECT_TRUE(fs::is_empty(real)) << "no lock or socket was made";
  }
}

TEST_F(DaemonStartup, WithoutAProfileFolderItSaysSoAndCreatesNothing) {
  auto e = env();
  e.erase("USERPROFILE");
  e.erase("HOME");
  auto daemon = start(e);
  EXPECT_TRUE(test::exited_with(daemon->wait(), 0));
  EXPECT_EQ(daemon->err(), "quarnd: USERPROFILE is not set\n");
  for (const char* sub : {"run", "profile", "home", "cwd"}) {
    EXPECT_TRUE(fs::is_empty(root_.path() / sub)) << sub;
  }
}

TEST_F(DaemonStartup, HomeServesWhenThereIsNoUserProfile) {
  auto e = env();
  e.erase("USERPROFILE");
  std::unique_ptr<ChildProcess> daemon = start(e);
  EXPECT_TRUE(test::wait_for([&] { return std::regex_match(daemon->err(), kEpochLine); }));
  struct stat st {};
  ASSERT_EQ(::stat((root_.path() / "home" / ".quarn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  stop(*daemon);
}

TEST_F(DaemonStartup, AFatalSignalAppendsExactlyOneCrashBlock) {
  const fs::path log = profile() / ".quarn" / "daemon.log";
  std::string previous;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    SCOPED_TRACE(sig);
    std::unique_ptr<ChildProcess> daemon;
    start_serving(daemon);
    struct stat st {};
    ASSERT_EQ(::stat((profile() / ".quarn").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "the data folder is private";
    ASSERT_TRUE(daemon->signal(sig));
    auto status = daemon->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(test::ended_by_fatal_signal(*status, sig)) << "the signal's own action follows the block";

    std::string text = test::read_text(log);
    ASSERT_EQ(text.rfind(previous, 0), 0u) << "earlier blocks stay as they were";
    std::string added = text.substr(previous.size());
    previous = text;
    const std::string header = "==== daemon panic (pid " + std::to_string(daemon->pid()) + ") ====\n";
    ASSERT_EQ(added.rfind(header, 0), 0u) << added;
    EXPECT_EQ(added.find("====", header.size()), std::string::npos) << "one block only:\n" << added;
    std::string rest = added.substr(header.size());
    // A signal sent to the process lands on whichever thread does not block it.
    EXPECT_TRUE(std::regex_search(rest, std::regex("^fatal signal [A-Z]+ \\(" + std::to_string(sig) +
                                                   "\\) in thread '[^']+', sent by pid [0-9]+\nbacktrace:\n.+\n")))
        << rest;
    EXPECT_EQ(added.substr(added.size() - 2), "\n\n") << "a block ends with an empty line";
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

TEST_F(DaemonStartup, TheDaemonArgumentCountsAtAnyPosition) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> argv0;
  };
  for (const Case& c : {Case{{"--daemon"}, std::nullopt}, Case{{"x", "--daemon"}, std::nullopt},
                        Case{{"--daemon", "--daemon", "-v"}, std::nullopt}, Case{{}, "--daemon"}}) {
    SCOPED_TRACE(c.args.size());
    auto process = start(env(), c.args, c.argv0);
    EXPECT_TRUE(test::wait_for([&] { return std::regex_match(process->err(), kEpochLine); }));
    stop(*process);
  }
}

}  // namespace
}  // namespace quarn
