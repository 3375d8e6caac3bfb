/*
 * Checks which shell is started by default, how a program name is classed as a kind of shell,
 * which working folder a request leads to, and how large a ring buffer each kind gets. The shell
 * and folder tests share a fixture that lays out a file, a folder and links in a temporary place,
 * then steer the code through environment variables. The classification and ring tests need no
 * setup, since they pass plain strings and compare the answers.
 */
#include "common/shell_choice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// A folder with an executable file, a folder and a link to the file.
class ShellFixture : public testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_.path() / "myshell") << "#!/bin/sh\n";
    fs::create_directories(dir_.path() / "folder");
    fs::create_symlink(dir_.path() / "myshell", dir_.path() / "link");
    // The target is never created, so the link itself is there but following it finds nothing.
    fs::create_symlink(dir_.path() / "absent", dir_.path() / "dangling");
  }
  std::string at(const char* name) const { return dir_ / name; }
  test::TempDir dir_;
};

TEST_F(ShellFixture, DefaultShellTakesTheFirstUsableCandidate) {
  // /bin/bash exists on every machine the tests run on (the setup installs it).
  ASSERT_TRUE(fs::exists("/bin/bash"));
  struct Case {
    const char* name;
    std::optional<std::string> quarn_shell;
    std::optional<std::string> shell;
    std::string expected;
  };
  // The candidates are tried in the order QUARN_SHELL, SHELL, /bin/bash. One that is empty,
  // missing, a folder or a dangling link is passed over without an error, and a link that is
  // accepted is returned under its own path, not its target's.
  const std::vector<Case> cases = {
      {"QuarnShellWins", at("myshell"), "/bin/sh", at("myshell")},
      {"LinkToFileCounts", at("link"), "/bin/sh", at("link")},
      {"QuarnShellFolderIgnored", at("folder"), at("myshell"), at("myshell")},
      {"QuarnShellMissingIgnored", at("nope"), at("myshell"), at("myshell")},
      {"QuarnShellDanglingIgnored", at("dangling"), at("myshell"), at("myshell")},
      {"QuarnShellEmptyIgnored", std::string(), at("myshell"), at("myshell")},
      {"ShellWhenNoQuarnShell", std::nullopt, at("myshell"), at("myshell")},
      {"ShellFolderFallsToBash", std::nullopt, at("folder"), "/bin/bash"},
      {"ShellMissingFallsToBash", std::nullopt, at("nope"), "/bin/bash"},
      {"NothingSetGivesBash", std::nullopt, std::nullopt, "/bin/bash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv env;
    // Both variables are set on each pass, so no case depends on the machine's own values or on
    // the case before.
    env.set("QUARN_SHELL", c.quarn_shell);
    env.set("SHELL", c.shell);
    EXPECT_EQ(default_shell(), c.expected);
  }
}

// The last path component decides, split at both slash kinds, without regard to case and with a
// final ".exe" dropped. A trailing separator or "." is skipped, so "dir/cmd/." still names cmd,
// while "cmd/.." has no such name and counts as posix. Other endings stay part of the name, which
// makes "cmd.com" and "cmd.exe.bak" posix.
TEST(ShellKind, PosixUnlessAWindowsShellName) {
  struct Case {
    const char* program;
    bool posix;
  };
  for (const Case& c : {Case{"C:\\Windows\\System32\\cmd.exe", false}, Case{"CMD.EXE", false},
                        Case{"pwsh", false}, Case{"PowerShell.exe", false}, Case{"/usr/bin/pwsh", false},
                        Case{"cmd", false}, Case{"C:\\tools\\cmd.exe\\", false}, Case{"dir/cmd/.", false},
                        Case{"C:\\Program Files\\Git\\bin\\bash.exe", true}, Case{"/bin/sh", true},
                        Case{"cmd.com", true}, Case{"cmd.exe.bak", true}, Case{"wsl.exe", true},
                        Case{"zsh", true}, Case{"", true}, Case{"/", true}, Case{"cmd/..", true},
                        Case{"mycmd", true}}) {
    EXPECT_EQ(is_posix_shell(c.program), c.posix) << c.program;
  }
}

// Unlike is_posix_shell, this answers "other" for a name it does not know. An empty program is
// therefore posix there but "other" here, and tcsh is not taken for a posix shell. The match is on
// the whole name: "fish3" is not fish.
TEST(ShellKind, NamesHowAStartUpLineIsQuoted) {
  struct Case {
    const char* program;
    const char* kind;
  };
  for (const Case& c : {Case{"/bin/sh", "posix"}, Case{"/usr/bin/bash", "posix"}, Case{"/bin/dash", "posix"},
                        Case{"/usr/bin/zsh", "posix"}, Case{"/bin/mksh", "posix"}, Case{"BASH.EXE", "posix"},
                        Case{"/usr/bin/fish", "fish"}, Case{"/opt/fish/bin/FISH", "fish"},
                        Case{"C:\\Windows\\System32\\cmd.exe", "cmd"}, Case{"/usr/bin/pwsh", "powershell"},
                        Case{"/bin/tcsh", "other"}, Case{"/usr/bin/nu", "other"}, Case{"/usr/bin/fish3", "other"},
                        Case{"", "other"}, Case{"/", "other"}}) {
    EXPECT_EQ(shell_kind(c.program), c.kind) << c.program;
  }
}

TEST_F(ShellFixture, DefaultShellKindIsTheKindOfTheDefaultShell) {
  // Same content under another name, so a differing answer below can come from the name alone.
  fs::copy_file(at("myshell"), dir_.path() / "fish");
  test::ScopedEnv env;
  env.set("QUARN_SHELL", at("fish"));
  EXPECT_EQ(default_shell_kind(), "fish");
  env.set("QUARN_SHELL", at("myshell"));
  EXPECT_EQ(default_shell_kind(), "other");
  env.set("QUARN_SHELL", std::string("/bin/sh"));
  EXPECT_EQ(default_shell_kind(), "posix");
}

TEST_F(ShellFixture, ResolveCwdExpandsTildeAndFallsBackToHome) {
  fs::create_directories(dir_.path() / "home" / "projects");
  const std::string home = dir_ / "home";
  // A name that is not UTF-8 beside the one its replacement character spells.
  fs::create_directory(dir_.path() / "bytes\xFF");
  // With both folders present, turning the name into UTF-8 text and back would land on a real but
  // wrong folder.
  fs::create_directory(dir_.path() / "bytes\xEF\xBF\xBD");
  struct Case {
    const char* name;
    std::optional<std::string> home;
    std::optional<std::string> requested;
    std::optional<std::string> expected;
  };
  // Trimming covers Unicode spaces, here U+2003 and U+00A0, as well as tabs and newlines. A tilde
  // expands when alone or before "/"; "~root" and "~\projects" are taken as literal names, which
  // do not exist, so home is returned. A request that needs HOME while it is unset gives no folder
  // at all. Home is returned unchecked, as with "nohome".
  const std::vector<Case> cases = {
      {"ExistingFolder", home, at("folder"), at("folder")},
      {"TrimmedFolder", home, " \t" + at("folder") + "\xE2\x80\x83\n", at("folder")},
      {"TildeIsHome", home, "~", home},
      {"TildeSlashJoinsHome", home, "~/projects", home + "/projects"},
      {"TildeWithoutHome", std::nullopt, "~/projects", std::nullopt},
      {"BareTildeWithoutHome", std::nullopt, "~", std::nullopt},
      {"TildeBackslashIsLiteral", home, "~\\projects", home},
      {"TildeUserIsLiteral", home, "~root", home},
      {"MissingFolderGivesHome", home, at("nope"), home},
      {"FileGivesHome", home, at("myshell"), home},
      {"HomeNotCheckedForExistence", at("nohome"), at("nope"), at("nohome")},
      {"OnlySpaceGivesHome", home, " \xC2\xA0 ", home},
      {"NothingRequestedGivesHome", home, std::nullopt, home},
      {"NothingAtAll", std::nullopt, std::nullopt, std::nullopt},
      {"LinkToFolderCounts", home, at("folder-link"), at("folder-link")},
      {"NameThatIsNotUtf8KeepsItsBytes", home, at("bytes\xFF"), at("bytes\xFF")},
      {"HomeThatIsNotUtf8KeepsItsBytes", at("bytes\xFF"), std::nullopt, at("bytes\xFF")},
  };
  // The table above holds just the path of this link; it has to exist before the loop resolves it.
  fs::create_directory_symlink(dir_.path() / "folder", dir_.path() / "folder-link");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv env;
    env.set("HOME", c.home);
    // Set to a path no case expects, so that any use of USERPROFILE in place of HOME shows up as a
    // wrong answer.
    env.set("USERPROFILE", "/must/not/matter");
    EXPECT_EQ(resolve_cwd(c.requested), c.expected);
  }
}

// The larger size goes to a kind containing the lower-case letters "ai" side by side: "chain"
// matches, "AI" and "a-i" do not. The sizes are 2 * 1024 * 1024 and 512 * 1024 bytes.
TEST(RingSize, LargerForKindsNamingAi) {
  struct Case {
    const char* kind;
    std::size_t bytes;
  };
  for (const Case& c : {Case{"ai-term", 2097152}, Case{"chain", 2097152}, Case{"term", 524288},
                        Case{"ssh", 524288}, Case{"", 524288}, Case{"AI", 524288}, Case{"a-i", 524288}}) {
    EXPECT_EQ(default_ring_bytes(c.kind), c.bytes) << c.kind;
  }
}

}  // namespace
}  // namespace quarn
