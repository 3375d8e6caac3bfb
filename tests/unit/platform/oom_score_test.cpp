// Raising the kernel's out-of-memory score of this process's children by
// their command, without privileges.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/oom_score.h"

namespace quarn::platform {
namespace {

// A child that runs `program` (a path) with `arg` until it is ended.
class Child {
 public:
  // Forks and replaces the child with the program. The constructor returns without waiting for the
  // exec, so call `named` before relying on the command's name. A failed exec ends the child with
  // 127.
  explicit Child(const char* program, const char* arg) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(program, program, arg, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Child() {
    // A pid of -1 or 0 must never reach kill, where it stands for every process this user may
    // signal, or for the caller's own process group.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  // Until its exec has named it `name`.
  bool named(std::string_view name) const {
    // Right after the fork the child still carries the test program's name. Up to 2000 tries, 1 ms
    // apart, allow the exec at least two seconds.
    for (int i = 0; i < 2000; ++i) {
      if (command() == name) return true;
      ::usleep(1000);
    }
    return false;
  }

 private:
  std::string command() const {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/stat").c_str(), "r");
    if (f == nullptr) return {};
    char buf[512] = {};
    // Reads one byte less than the buffer holds. The name stands near the start of the line, right
    // after the pid, so a cut-off tail does no harm.
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    auto name = stat_command_name(std::string_view(buf, n));
    // A line without a name gives an empty string, which `named` takes as "not yet" and tries
    // again.
    return name ? std::string(*name) : std::string();
  }
  pid_t pid_ = -1;
};

TEST(OomScore, AChildIsFoundByItsProgramAndRaisedButNeverLowered) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  const int own = oom_score_adjustment(self).value_or(-2000);
  ASSERT_GE(own, -1000);
  Child sleeper("/bin/sleep", "30");
  Child other("/bin/cat", "-");
  ASSERT_TRUE(sleeper.named("sleep"));
  ASSERT_TRUE(other.named("cat"));
  EXPECT_EQ(children_running("sleep"), std::vector<std::uint32_t>{sleeper.pid()});
  EXPECT_EQ(children_running("cat"), std::vector<std::uint32_t>{other.pid()});
  // The whole name must match; a prefix is not enough.
  EXPECT_TRUE(children_running("slee").empty());
  // A child inherits its parent's adjustment, so both start at this process's own value.
  ASSERT_EQ(oom_score_adjustment(sleeper.pid()), own);

  EXPECT_TRUE(raise_oom_score(sleeper.pid(), 700));
  EXPECT_EQ(oom_score_adjustment(sleeper.pid()), 700);
  EXPECT_EQ(oom_score_adjustment(other.pid()), own);
  EXPECT_EQ(oom_score_adjustment(self), own);
  // Already there, or above: nothing to do, and never lowered.
  EXPECT_FALSE(raise_oom_score(sleeper.pid(), 700));
  // The return value tells whether the score was changed. Asking for 500 when it stands at 700
  // gives false and leaves 700.
  EXPECT_FALSE(raise_oom_score(sleeper.pid(), 500));
  EXPECT_EQ(oom_score_adjustment(sleeper.pid()), 700);
  EXPECT_TRUE(raise_oom_score(sleeper.pid(), kOomFirstToEnd));
  EXPECT_EQ(oom_score_adjustment(sleeper.pid()), kOomFirstToEnd);
}

TEST(OomScore, AProgramIsFoundByTheNameTheKernelKeeps) {
  // The kernel keeps 15 characters of a command's name, as of a program
  // whose file name is longer (WebKitWebProcess).
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("quarn-oom-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path program = folder / "sleeping-for-a-while";
  // The kernel names a command after the path it was started by, not after the link's target, so a
  // link gives sleep a long name.
  std::filesystem::create_symlink("/bin/sleep", program);
  {
    Child sleeper(program.c_str(), "30");
    ASSERT_TRUE(sleeper.named("sleeping-for-a-"));
    // The wanted name is cut to 15 characters too: "sleeping-for-a-minute" and
    // "sleeping-for-a-while" both become "sleeping-for-a-", so either finds this child.
    EXPECT_EQ(children_running("sleeping-for-a-minute"), std::vector<std::uint32_t>{sleeper.pid()});
    EXPECT_TRUE(children_running("sleeping").empty());
  }
  std::filesystem::remove_all(folder);
}

TEST(OomScore, TheCommandNameIsReadBetweenItsParentheses) {
  struct Case {
    std::string_view line;
    std::optional<std::string_view> name;
  };
  // The name runs from the first opening parenthesis to the last closing one, so parentheses
  // inside it survive: "(a (b) c)" gives "a (b) c". An empty pair is an empty name, while a
  // missing pair or one in the wrong order is no name at all.
  const Case cases[] = {
      {"42 (WebKitWebProces) S 7 42", "WebKitWebProces"},
      {"42 (a (b) c) S 7 42", "a (b) c"},
      {"42 () S 7", ""},
      {"42 WebKitWebProcess S 7", std::nullopt},
      {"42 ) ( S", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(stat_command_name(c.line), c.name) << c.line;
}

}  // namespace
}  // namespace quarn::platform
