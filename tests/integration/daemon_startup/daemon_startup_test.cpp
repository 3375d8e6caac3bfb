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
#include "protocol/handshake.h"
#include "platform/runtime_dir.h"
#include "platform/user_id.h"
#include "support/daemon_harness.h"
#include "support/daemon_process.h"
#include "support/fatal_signal.h"
#include "support/temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;

// The group captures a lowercase UUID of version 7: the third part starts with 7 and the fourth
// with 8, 9, a or b. The newline belongs to the pattern, and callers use regex_match on the whole
// of stderr, so a half-written line does not count yet and any extra output keeps it from
// matching.
const std::regex kEpochLine(R"(quarnd: epoch ([0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})\n)");

class DaemonStartup : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(test::quarn_bin().empty()) << "QUARN_BIN is not set";
    // The permissions that create_directory gives depend on the umask, so run is then set to 0700
    // explicitly. A runtime folder that others can enter is passed over, and the lock and socket
    // would not be where the tests look for them.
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

  // Launches and returns without waiting for the daemon to be ready. The binary goes in front of
  // the given arguments. A given argv0 is handed over separately, so a test can change the name
  // the process sees without changing what is run.
  std::unique_ptr<ChildProcess> start(const std::map<std::string, std::string>& environment,
                                      std::vector<std::string> args = {"--daemon"},
                                      const std::optional<std::string>& argv0 = std::nullopt) {
    args.insert(args.begin(), test::quarn_bin());
    return std::make_unique<ChildProcess>(args, environment, root_.path() / "cwd", root_.path() / "out", argv0);
  }

  // Starts a daemon and waits until it holds its lock; returns its epoch.
  std::string start_serving(std::unique_ptr<ChildProcess>& daemon) { return start_serving(daemon, env()); }
  // Polls stderr until the epoch line is complete, then checks from outside that the lock is held.
  // It returns a value, so it can use only EXPECT, not ASSERT; after a failed start the caller
  // gets an empty string and carries on.
  std::string start_serving(std::unique_ptr<ChildProcess>& daemon,
                            const std::map<std::string, std::string>& environment) {
    daemon = start(environment);
    std::smatch m;
    // The match results point into this string, so it has to live outside the lambda and stay
    // unchanged until the epoch has been copied out of m.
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

  // The daemon has to die of SIGTERM itself, not exit with a status. A failed ASSERT here leaves
  // only this function, and the calling test goes on.
  void stop(ChildProcess& daemon) {
    ASSERT_TRUE(daemon.signal(SIGTERM));
    EXPECT_TRUE(test::killed_by(daemon.wait(), SIGTERM));
  }

  // As a fixture member it outlives the process objects local to a test body, so the folders are
  // still there while those are destroyed.
  test::TempDir root_{"quarn-daemon"};
};

TEST_F(DaemonStartup, SecondDaemonLeavesAtOnceSilentlyAndTheFirstServesOn) {
  std::unique_ptr<ChildProcess> first;
  start_serving(first);
  // The run with the epoch report switched on is the stricter one: a silent stderr there shows
  // that the second daemon left before it announced an epoch.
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
  // One failed start would give an empty string, which differs from a real epoch and would let the
  // comparison below pass.
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
}

// The fallback folder is /tmp/quarn-<uid>, shared by every daemon of the
// user on this machine: these daemons run in a mount namespace of their own
// over an empty /tmp, where they are uid 0, and are reached through
// /proc/<pid>/root.
class PrivateTmpDaemon {
 public:
  static bool available() {
    return ::system("unshare -m true >/dev/null 2>&1") == 0 || ::system("unshare -rm true >/dev/null 2>&1") == 0;
  }

  // `prepare` runs as shell inside the namespace, after the fresh /tmp is
  // mounted and before the daemon starts with XDG_RUNTIME_DIR=/tmp/xdg. The
  // binary is opened first: the build may itself live under /tmp, which the
  // fresh mount hides.
  PrivateTmpDaemon(const fs::path& root, const std::string& prepare) {
    // Root needs only a mount namespace. Anyone else also needs a user namespace, where -r maps
    // them to uid 0. Either way the daemon runs as uid 0, which is why fallback_socket can use
    // fixed names.
    const char* ns = ::geteuid() == 0 ? "-m" : "-rm";
    // The shell takes the word after the script as $0, here the binary's path. The steps are
    // joined with &&, so a failed one means no daemon starts. The final exec keeps the pid, so
    // process->pid() is the daemon's own, and signals and /proc/<pid>/root reach it directly.
    std::string script = "exec 3<\"$0\" && mount -t tmpfs tmpfs /tmp && mkdir -m 0700 /tmp/profile /tmp/xdg && " +
                         prepare + " && exec /proc/self/fd/3 --daemon";
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                              {"XDG_RUNTIME_DIR", "/tmp/xdg"},
                                              {"USERPROFILE", "/tmp/profile"},
                                              {"QUARN_TEST_REPORT_EPOCH", "1"}};
    process = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/unshare", ns, "/bin/sh", "-c", script, test::quarn_bin()}, env,
        root / "cwd", root / "out");
  }

  // The path is appended as it stands, so it must be absolute. It resolves only while the process
  // is alive.
  fs::path inside(const std::string& path) const {
    return "/proc/" + std::to_string(process->pid()) + "/root" + path;
  }
  std::string fallback_socket() const { return inside("/tmp/quarn-0/quarn-S-1-22-1-0.sock").string(); }

  std::unique_ptr<ChildProcess> process;
};

// The epoch line comes before the socket is bound: a client waits for it.
bool socket_bound(const std::string& socket_path) {
  return test::wait_for([&] {
    struct stat st {};
    return ::stat(socket_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  });
}

// A full exchange, not just a connection: the daemon must answer Hello with a HelloOk that parses.
bool greets(const std::string& socket_path) {
  if (!socket_bound(socket_path)) return false;
  test::Client client(socket_path);
  return client.connected() && client.send_json(protocol::FrameTag::Hello, protocol::Hello{1, "hello", 1, 4242}) &&
         client.expect_json<protocol::HelloOk>(protocol::FrameTag::HelloOk).has_value();
}

TEST_F(DaemonStartup, AnUnsafeRuntimeFolderIsPassedOverForThePrivateOne) {
  if (!PrivateTmpDaemon::available()) GTEST_SKIP() << "no mount namespace can be made here (unshare -m fails)";
  struct Case {
    const char* name;
    std::string spoil;  // shell, run on /tmp/xdg
  };
  std::vector<Case> cases = {
      {"group can enter", "chmod 0710 /tmp/xdg"},
      {"world writable", "chmod 0777 /tmp/xdg"},
      {"a link", "mv /tmp/xdg /tmp/xdg-real && ln -s /tmp/xdg-real /tmp/xdg"},
  };
  // Only for real root: a user namespace made with -r maps a single uid, so chown to 65534 would
  // fail there and the && chain would end before the daemon starts.
  if (::geteuid() == 0) cases.push_back({"another owner", "chown 65534:65534 /tmp/xdg"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateTmpDaemon daemon(root_.path(), c.spoil);
    ASSERT_TRUE(test::wait_for([&] { return std::regex_match(daemon.process->err(), kEpochLine); }))
        << daemon.process->err();
    EXPECT_TRUE(greets(daemon.fallback_socket()));
    // An absolute link read through /proc/<pid>/root is followed from this process's own root, so
    // /tmp/xdg would lead to the machine's real /tmp. The link case therefore names the moved
    // folder itself. This has to happen before stop, while the daemon's /proc entry exists.
    fs::path real = daemon.inside(std::string(c.name) == std::string("a link") ? "/tmp/xdg-real" : "/tmp/xdg");
    EXPECT_TRUE(fs::is_empty(real)) << "no lock or socket was made in the unsafe folder";
    stop(*daemon.process);
  }
}

TEST_F(DaemonStartup, AnUnsafeFallbackFolderStopsTheStartWithAFailingStatus) {
  if (!PrivateTmpDaemon::available()) GTEST_SKIP() << "no mount namespace can be made here (unshare -m fails)";
  // Both candidates are spoiled, so no folder is left to use. mkdir -m sets the mode regardless of
  // the umask, which makes the 0777 in the expected message exact.
  PrivateTmpDaemon daemon(root_.path(), "chmod 0777 /tmp/xdg && mkdir -m 0777 /tmp/quarn-0");
  EXPECT_TRUE(test::exited_with(daemon.process->wait(), 1));
  EXPECT_EQ(daemon.process->err(),
            "quarnd: runtime folder /tmp/quarn-0 is not safe: its mode 0777 lets others in (0700 is needed)\n");
  EXPECT_EQ(daemon.process->out(), "");
}

TEST_F(DaemonStartup, TheGuardHoldsWhenTheLockFileIsDeletedOrMadeAFolder) {
  const std::string socket = (run() / ("quarn-" + platform::user_sid_string() + ".sock")).string();
  std::unique_ptr<ChildProcess> first;
  start_serving(first);
  // The epoch line is printed before the socket is bound, so without this wait the stat below
  // could come too early.
  ASSERT_TRUE(socket_bound(socket));
  struct stat before {};
  ASSERT_EQ(::stat(socket.c_str(), &before), 0);
  // The spoils run in turn against the same first daemon. The second one works whether or not a
  // lock file exists by then, since fs::remove just returns false for a missing path.
  const std::vector<std::pair<const char*, std::function<void()>>> spoils = {
      {"deleted", [&] { fs::remove(lock_file()); }},
      {"made a folder", [&] {
         fs::remove(lock_file());
         fs::create_directory(lock_file());
       }},
  };
  for (const auto& [name, spoil] : spoils) {
    SCOPED_TRACE(name);
    spoil();
    auto second = start(env());
    EXPECT_TRUE(test::exited_with(second->wait(std::chrono::seconds(5)), 0));
    EXPECT_EQ(second->err(), "") << "a live daemon answers: the second leaves quietly";
    struct stat after {};
    ASSERT_EQ(::stat(socket.c_str(), &after), 0);
    // The same inode means the second daemon did not remove the socket and bind a new one at the
    // same path.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the live socket stays";
    EXPECT_TRUE(first->running());
    EXPECT_TRUE(greets(socket));
  }
  stop(*first);
}

TEST_F(DaemonStartup, ALockThatCannotBeMadeIsLoggedAndTheDaemonServesAlone) {
  // A folder at the lock's path makes opening it as a file fail. The test uses start, not
  // start_serving, because the latter expects the lock to be held.
  fs::create_directory(lock_file());
  std::unique_ptr<ChildProcess> daemon = start(env());
  ASSERT_TRUE(test::wait_for([&] { return std::regex_match(daemon->err(), kEpochLine); })) << daemon->err();
  EXPECT_TRUE(greets((run() / ("quarn-" + platform::user_sid_string() + ".sock")).string()));
  std::string log = test::read_text(profile() / ".quarn" / "daemon.log");
  EXPECT_NE(log.find("instance lock: open " + lock_file().string() + ": Is a directory (os error 21)"),
            std::string::npos)
      << log;
  stop(*daemon);
}

TEST_F(DaemonStartup, WithoutAProfileFolderItSaysSoAndCreatesNothing) {
  auto e = env();
  // Both have to go, since HOME alone is enough to start, as the next test shows. The message
  // still names only USERPROFILE.
  e.erase("USERPROFILE");
  e.erase("HOME");
  auto daemon = start(e);
  EXPECT_TRUE(test::exited_with(daemon->wait(), 1));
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
  // All five daemons append to the same log. This holds the text after the previous round, empty
  // at first, so each round can check that it is still the prefix and examine only what was added.
  std::string previous;
  // Under the address sanitizer its own fault report would follow ours, and
  // symbolising the whole binary can take longer than the wait on a busy
  // machine; what is tested here is our block and the re-raise.
  auto environment = env();
  environment["ASAN_OPTIONS"] = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    SCOPED_TRACE(sig);
    std::unique_ptr<ChildProcess> daemon;
    start_serving(daemon, environment);
    struct stat st {};
    ASSERT_EQ(::stat((profile() / ".quarn").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "the data folder is private";
    ASSERT_TRUE(daemon->signal(sig));
    auto status = daemon->wait(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << "stderr:\n" << daemon->err() << "\nlog:\n" << test::read_text(log);
    EXPECT_TRUE(test::ended_by_fatal_signal(*status, sig)) << "the signal's own action follows the block";

    std::string text = test::read_text(log);
    ASSERT_EQ(text.rfind(previous, 0), 0u) << "earlier blocks stay as they were";
    std::string added = text.substr(previous.size());
    previous = text;
    const std::string header = "==== daemon panic (pid " + std::to_string(daemon->pid()) + ") ====\n";
    ASSERT_EQ(added.rfind(header, 0), 0u) << added;
    // The search starts after the header, so a second block would be caught by the "====" of its
    // own header.
    EXPECT_EQ(added.find("====", header.size()), std::string::npos) << "one block only:\n" << added;
    // For SIGSEGV the block must read "fatal signal SIGSEGV (11) in thread '...', sent by pid
    // ...". A dot does not match a newline here, so the last part demands at least one non-empty
    // backtrace line.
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
  // The last case passes no arguments and puts --daemon in argv[0], so position zero counts too.
  // The cases have 1, 2, 3 and 0 arguments, so the traced size tells which one failed.
  for (const Case& c : {Case{{"--daemon"}, std::nullopt}, Case{{"x", "--daemon"}, std::nullopt},
                        Case{{"--daemon", "--daemon", "-v"}, std::nullopt}, Case{{}, "--daemon"}}) {
    SCOPED_TRACE(c.args.size());
    auto process = start(env(), c.args, c.argv0);
    EXPECT_TRUE(test::wait_for([&] { return std::regex_match(process->err(), kEpochLine); }));
    stop(*process);
  }
}

// The window role is a module of its own, so a serving daemon has mapped
// neither the web view's libraries nor that module.
TEST_F(DaemonStartup, AServingDaemonMapsNoWindowLibraries) {
  std::unique_ptr<ChildProcess> daemon;
  ASSERT_FALSE(start_serving(daemon).empty());
  std::string maps = test::read_text("/proc/" + std::to_string(daemon->pid()) + "/maps");
  // Proves that the map was really read: with an empty text, each absence check below would pass.
  ASSERT_NE(maps.find("libc.so"), std::string::npos) << maps;
  for (const char* library : {"libwebkit2gtk", "libjavascriptcoregtk", "libgtk-3", "quarn-window"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  }
  stop(*daemon);
}

// Without the module beside it the executable says what it could not load.
TEST_F(DaemonStartup, WithoutItsWindowModuleTheAppSaysWhatIsMissing) {
  fs::path lone = root_.path() / "lone";
  fs::create_directory(lone);
  // Only the executable is copied, so the module it looks for in its own folder is absent. Started
  // without --daemon, it takes the window role and has to load that module.
  fs::copy_file(test::quarn_bin(), lone / "quarn");
  auto app = std::make_unique<ChildProcess>(std::vector<std::string>{(lone / "quarn").string()}, env(),
                                            root_.path() / "cwd", root_.path() / "out");
  EXPECT_TRUE(test::exited_with(app->wait(), 1));
  // The match stops after the colon, leaving the reason for the failed load open.
  EXPECT_NE(app->err().find("quarn: cannot load " + (lone / "quarn-window.so").string() + ": "), std::string::npos)
      << app->err();
}

}  // namespace
}  // namespace quarn
