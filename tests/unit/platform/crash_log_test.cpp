// Named threads and the crash log. Every crash runs in a forked child (gtest
// death tests), which installs the process-wide handlers for itself only.
#include "platform/crash_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/thread.h"
#include "support/fatal_signal.h"
#include "support/read_text.h"
#include "support/temp_dir.h"

namespace quarn::platform {
namespace {

namespace fs = std::filesystem;

// Must run on the thread being asked about, since /proc/thread-self resolves to whichever thread
// opens it. getline drops the newline that follows the name.
std::string os_name_of_current_thread() {
  std::ifstream comm("/proc/thread-self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Makes the check EXPECT_EXIT applies to the child's wait status. The signal is captured by value
// because the returned function outlives this call.
std::function<bool(int)> died_of(int sig) {
  return [sig](int status) { return test::ended_by_fatal_signal(status, sig); };
}

// Zero-initialising the struct sets the soft and the hard limit to 0. It is called inside the
// forked child, so the test runner keeps its own limits.
void no_core_dumps() {
  struct rlimit none {};
  ::setrlimit(RLIMIT_CORE, &none);
}

// The blocks of a log: each is header, report, "backtrace:", at least one
// frame, and an empty line.
struct Block {
  std::string header, report;
  int frames = 0;
};

// Splits the log at its "==== " headers. Lines outside a block go to `junk`, and so does a note
// about a missing "backtrace:" line, though that block is still kept. The frame count stops at an
// empty line or at the end of the text, so a last block without its empty line is accepted here.
std::vector<Block> parse_blocks(const std::string& log, std::string* junk) {
  std::vector<Block> blocks;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 tries only the start of the line, so this is a "starts with" test.
    if (line.rfind("==== ", 0) != 0) {
      *junk += line + "\n";
      continue;
    }
    Block b;
    b.header = line;
    std::getline(in, b.report);
    std::getline(in, line);
    if (line != "backtrace:") *junk += "no backtrace line after " + b.header + "\n";
    while (std::getline(in, line) && !line.empty()) ++b.frames;
    blocks.push_back(b);
  }
  return blocks;
}

// The first 15 bytes of "quarn-node-sup-workstation-7" are "quarn-node-sup-", which is what the
// kernel must report. The full name has to come from the platform code's own record.
TEST(NamedThread, OsKeepsFifteenBytesTheCrashLogTheWholeName) {
  std::string os_name, full_name;
  auto thread = start_thread("quarn-node-sup-workstation-7", "test", [&] {
    os_name = os_name_of_current_thread();
    full_name = current_thread_name();
  });
  ASSERT_TRUE(thread.ok());
  // The thread writes both strings by reference, so they may be read only after the join.
  thread->join();
  EXPECT_EQ(os_name, "quarn-node-sup-");
  EXPECT_EQ(full_name, "quarn-node-sup-workstation-7");
  EXPECT_EQ(current_thread_name(), "main");
  std::string plain;
  // A thread started with plain std::thread was never given a name, and so reports the
  // placeholder.
  std::thread([&] { plain = current_thread_name(); }).join();
  EXPECT_EQ(plain, "unnamed");
}

class CrashLog : public testing::Test {
 protected:
  // The "fast" style forks without running the binary again, so the child uses the `dir_` already
  // made here and writes the very log the parent reads afterwards.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
  fs::path log() const { return dir_.path() / "daemon.log"; }
  test::TempDir dir_;
};

TEST_F(CrashLog, EachFatalSignalAppendsOneBlockThenDiesOfIt) {
  struct Case {
    int sig;
    const char* name;
    std::function<void()> crash;
  };
  const std::vector<Case> cases = {
      {SIGSEGV, "SIGSEGV", [] { ::raise(SIGSEGV); }},
      {SIGSEGV, "SIGSEGV", [] {
         // A real fault, not a sent signal: the handler's return retries it.
         void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         *static_cast<volatile int*>(page) = 1;
       }},
      {SIGBUS, "SIGBUS", [] { ::raise(SIGBUS); }},
      {SIGFPE, "SIGFPE", [] { ::raise(SIGFPE); }},
      {SIGILL, "SIGILL", [] { ::raise(SIGILL); }},
      {SIGABRT, "SIGABRT", [] { std::abort(); }},
  };
  // The temporary stream closes at the end of the statement, so this text is in the file before
  // the first child opens it.
  std::ofstream(log()) << "earlier contents\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT_EXIT returns only once the child has ended, so the children append one after another
    // and block i belongs to case i. The empty pattern accepts whatever the child prints.
    EXPECT_EXIT(
        {
          no_core_dumps();
          install_crash_log(log(), CrashLogStyle::daemon);
          c.crash();
        },
        died_of(c.sig), "");
  }
  std::string log_text = test::read_text(log());
  ASSERT_EQ(log_text.rfind("earlier contents\n", 0), 0u) << "the log only grows";
  std::string junk;
  // 17 is the length of "earlier contents\n": 7 + 1 + 8 + 1.
  auto blocks = parse_blocks(log_text.substr(17), &junk);
  EXPECT_EQ(junk, "");
  ASSERT_EQ(blocks.size(), cases.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_TRUE(std::regex_match(blocks[i].header, std::regex(R"(==== daemon panic \(pid [0-9]+\) ====)")))
        << blocks[i].header;
    EXPECT_NE(blocks[i].report.find(std::string("fatal signal ") + cases[i].name), std::string::npos)
        << blocks[i].report;
    EXPECT_NE(blocks[i].report.find("thread 'main'"), std::string::npos) << blocks[i].report;
    EXPECT_GT(blocks[i].frames, 0);
  }
  // Checks the empty line that closes the last block, because parse_blocks also takes the end of
  // the text for it.
  EXPECT_EQ(log_text.substr(log_text.size() - 2), "\n\n");
}

// std::terminate ends in abort, which raises SIGABRT, a signal the log handles as well. Without a
// guard against the second report there would be two blocks.
TEST_F(CrashLog, TerminateLogsOnceThoughItAbortsAfterwards) {
  EXPECT_EXIT(
      {
        no_core_dumps();
        install_crash_log(log(), CrashLogStyle::application);
        auto t = start_thread("quarn-worker", "test", [] {
          // terminate is called from inside the handler, where the exception is still the current
          // one, so the report can quote its text. Letting it leave the body would take the other
          // path, tested below, where only the thread ends.
          try {
            throw std::runtime_error("disk on fire");
          } catch (...) {
            std::terminate();
          }
        });
        t->join();
      },
      died_of(SIGABRT), "");
  std::string junk;
  auto blocks = parse_blocks(test::read_text(log()), &junk);
  EXPECT_EQ(junk, "");
  ASSERT_EQ(blocks.size(), 1u);
  // The application style puts the thread's name in the header, while the daemon style above gives
  // just the pid.
  EXPECT_TRUE(std::regex_match(blocks[0].header, std::regex(R"(==== panic \(pid [0-9]+, thread quarn-worker\) ====)")))
      << blocks[0].header;
  EXPECT_EQ(blocks[0].report, "terminate called in thread 'quarn-worker': uncaught exception: disk on fire");
}

// Exit code 7 can only come from the line after the join, so it proves that the process outlived
// the thread. The same message is expected on the child's stderr and, with name and owner, in the
// log.
TEST_F(CrashLog, AThrowingThreadBodyIsLoggedAndEndsOnlyItself) {
  EXPECT_EXIT(
      {
        install_crash_log(log(), CrashLogStyle::daemon);
        auto t = start_thread("quarn-idle-gc", "daemon start-up", [] { throw std::logic_error("bad state"); });
        t->join();
        std::_Exit(7);  // still running: only the thread ended
      },
      testing::ExitedWithCode(7), "ended by an uncaught exception: bad state");
  std::string junk;
  auto blocks = parse_blocks(test::read_text(log()), &junk);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].report, "thread 'quarn-idle-gc' (owner: daemon start-up) ended by an uncaught exception: bad state");
  EXPECT_GT(blocks[0].frames, 0);
}

// The name has 25 characters, more than the 15 the kernel keeps, so finding it whole in the header
// shows that the signal report does not use the kernel's copy.
TEST_F(CrashLog, ASignalOnANamedThreadNamesItAndTheLogIsPrivate) {
  EXPECT_EXIT(
      {
        no_core_dumps();
        install_crash_log(log(), CrashLogStyle::application);
        auto t = start_thread("quarn-pty-spawn-long-name", "test", [] { ::raise(SIGSEGV); });
        t->join();
      },
      died_of(SIGSEGV), "");
  std::string junk;
  auto blocks = parse_blocks(test::read_text(log()), &junk);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_TRUE(std::regex_match(blocks[0].header,
                               std::regex(R"(==== panic \(pid [0-9]+, thread quarn-pty-spawn-long-name\) ====)")))
      << blocks[0].header;
  struct stat st {};
  ASSERT_EQ(::stat(log().c_str(), &st), 0);
  // The mask 07777 also covers the set-id and sticky bits, so the mode must be exactly read and
  // write for the owner.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Every call keeps a frame of its own, so the recursion runs into the end
// of its thread's stack long before the depth it is read to stop at.
volatile int g_bottom = 1 << 30;
// With at least 256 bytes a call, 1 << 30 levels would need 256 GiB of stack, so the guard page is
// hit first.
int descend(int depth) {
  volatile char frame[256];
  // Writing through a volatile array keeps it in the frame. The index wraps, so depth 300 writes
  // element 44.
  frame[depth % sizeof frame] = static_cast<char>(depth);
  if (depth == g_bottom) return 0;
  // The addition happens after the inner call returns, so the call is not in tail position and
  // cannot simply reuse this frame.
  return descend(depth + 1) + frame[0];
}

// A handler running on the exhausted stack would fault again at once, so a block appears only if
// the handler has a separate stack on this thread too.
TEST_F(CrashLog, AThreadThatOverflowsItsStackIsStillLogged) {
  EXPECT_EXIT(
      {
        no_core_dumps();
        install_crash_log(log(), CrashLogStyle::daemon);
        auto t = start_thread("quarn-deep", "test", [] { (void)descend(0); });
        t->join();
      },
      died_of(SIGSEGV), "");
  std::string junk;
  auto blocks = parse_blocks(test::read_text(log()), &junk);
  ASSERT_EQ(blocks.size(), 1u) << junk;
  EXPECT_NE(blocks[0].report.find("fatal signal SIGSEGV"), std::string::npos) << blocks[0].report;
  EXPECT_NE(blocks[0].report.find("thread 'quarn-deep'"), std::string::npos) << blocks[0].report;
}

}  // namespace
}  // namespace quarn::platform
