/*
 * Checks that a save replaces a file as a whole or not at all. write_atomic fills a temporary file
 * beside the target, named by atomic_temp_path, flushes it, renames it over the target and then
 * flushes the folder. The tests look at the result of normal and concurrent saves, make single
 * steps fail, and kill a forked child in the middle of a save. Every test that saves works in its
 * own TempDir, so leftovers of one cannot affect another.
 */
#include "common/atomic_write.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>

#include "platform/main_thread.h"
#include "support/fsync_log.h"
#include "support/read_text.h"
#include "support/temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

void write_plain(const fs::path& path, const std::string& bytes) {
  // Writes straight to the path, without the temporary file. The stream is a temporary object that
  // closes at the end of the statement, so the bytes are readable on the next line.
  std::ofstream(path, std::ios::binary) << bytes;
}

unsigned mode_of(const fs::path& path) {
  // lstat does not follow a link, so a link at the path would show its own mode. The mask drops
  // the file type and keeps the permission bits.
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(AtomicTempPath, ReplacesOrAddsTheExtension) {
  struct Case {
    const char* target;
    const char* temp;
  };
  // Only the last extension is replaced, so a.b.c gives a.b.tmp. The leading dot of .hidden starts
  // a name and not an extension, so there .tmp is added.
  for (const Case& c : {Case{"/d/meta.json", "/d/meta.tmp"}, Case{"/d/config.json", "/d/config.tmp"},
                        Case{"/d/quarn.key", "/d/quarn.tmp"}, Case{"/d/noext", "/d/noext.tmp"},
                        Case{"/d/a.b.c", "/d/a.b.tmp"}, Case{"/d/.hidden", "/d/.hidden.tmp"},
                        Case{"rel.json", "rel.tmp"}}) {
    EXPECT_EQ(atomic_temp_path(c.target), fs::path(c.temp)) << c.target;
  }
}

// Threads of this process and another process save one file at once, while a
// reader checks that every look at it finds one whole version.
TEST(WriteAtomic, ConcurrentSavesOfOneFileNeverMix) {
  test::TempDir root;
  const fs::path target = root.path() / "main.json";
  // Each version has its own letter and length, so a mixture or a cut-off copy equals none of
  // them.
  const std::vector<std::string> versions = {std::string(300000, 'a'), std::string(200000, 'b'),
                                             std::string(100000, 'c')};
  ASSERT_TRUE(write_atomic(target, versions[0]).ok());
  constexpr int kRounds = 150;
  // Forks before any writer thread exists, because a forked child carries on with only the calling
  // thread.
  pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    bool ok = true;
    // The save stands on the left of && so that it runs in every round, even after an earlier one
    // failed.
    for (int i = 0; i < kRounds; ++i) ok = write_atomic(target, versions[2]).ok() && ok;
    ::_exit(ok ? 0 : 3);
  }
  // Counts the two threads only. The child may still be saving when the reading loop ends, so the
  // last look at the file comes after waitpid.
  std::atomic<int> writing{2};
  std::atomic<int> failed{0};
  auto writer = [&](const std::string& bytes) {
    for (int i = 0; i < kRounds; ++i) failed += !write_atomic(target, bytes).ok();
    --writing;
  };
  std::thread first(writer, versions[0]), second(writer, versions[1]);
  int mixed = 0;
  while (writing > 0) {
    std::string seen = test::read_text(target);
    mixed += std::find(versions.begin(), versions.end(), seen) == versions.end();
  }
  first.join();
  second.join();
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(mixed, 0) << "a look at the file found neither version";
  const std::string last = test::read_text(target);
  EXPECT_NE(std::find(versions.begin(), versions.end(), last), versions.end()) << last.size();
  EXPECT_FALSE(fs::exists(atomic_temp_path(target)));
}

// A save waits for the disk: on the window's main thread it is a mistake
// that ends a test build, while any other thread saves.
TEST(WriteAtomicDeathTest, OnTheWindowsMainThreadASaveEndsTheProcess) {
  // This style runs the binary anew for each death statement, so marking the main thread happens
  // in that child and not in the process running the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir dir("quarn-atomic");
  const fs::path target = dir.path() / "saved.json";
  EXPECT_DEATH(
      {
        platform::mark_main_thread();
        (void)write_atomic(target, "x");
      },
      "main-thread rule broken: .*atomic_write.cpp.* may wait");
  EXPECT_EXIT(
      {
        platform::mark_main_thread();
        std::thread([&] { std::exit(write_atomic(target, "x").ok() ? 0 : 1); }).join();
      },
      testing::ExitedWithCode(0), "");
}

TEST(WriteAtomic, ReplacesCreatesAndSetsPrivateModes) {
  test::TempDir root;
  struct Case {
    const char* name;
    fs::path target;
    std::optional<std::string> before;  // an existing target
    std::string bytes;
  };
  // The length is given because the text starts with a zero byte, at which a plain C string would
  // end.
  const std::string binary("\0\xff\n\r\x01 end", 9);
  const std::vector<Case> cases = {
      {"new file", root.path() / "config.json", std::nullopt, "{\n  \"a\": 1\n}"},
      {"replaces", root.path() / "nodes.json", std::string(5000, 'o'), "short"},
      {"missing folders", root.path() / "x" / "y" / "meta.json", std::nullopt, binary},
      {"no extension", root.path() / "plain", std::string("old"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old target of 5000 bytes is replaced by five, so any remainder of it would show in the
    // comparison.
    if (c.before) write_plain(c.target, *c.before);
    ASSERT_TRUE(write_atomic(c.target, c.bytes).ok());
    EXPECT_EQ(test::read_text(c.target), c.bytes);
    EXPECT_FALSE(fs::exists(atomic_temp_path(c.target))) << "a successful write leaves no temporary file";
    EXPECT_EQ(mode_of(c.target), 0600u);
  }
  EXPECT_EQ(mode_of(root.path() / "x"), 0700u);
  EXPECT_EQ(mode_of(root.path() / "x" / "y"), 0700u);
}

// A power loss after the save must not bring the old name back: the folder
// is flushed once the temporary file has become the target.
TEST(WriteAtomic, FlushesTheFileAndThenItsFolderAfterTheRename) {
  test::TempDir root;
  const fs::path folder = root.path() / "quarnes" / "p1", target = folder / "main.json";
  for (const char* bytes : {"first", "second"}) {
    // Discards flushes recorded earlier, so that the next call returns only those of this save.
    test::take_fsyncs();
    ASSERT_TRUE(write_atomic(target, bytes).ok());
    auto flushed = test::take_fsyncs();
    ASSERT_EQ(flushed.size(), 2u) << bytes;
    EXPECT_EQ(flushed[0].path, (folder / "main.tmp").string());
    EXPECT_FALSE(flushed[0].folder);
    EXPECT_EQ(flushed[1].path, folder.string());
    EXPECT_TRUE(flushed[1].folder);
    // The folder's contents as they were at the flush: before the rename the list would have held
    // main.tmp.
    EXPECT_EQ(flushed[1].entries, std::vector<std::string>{"main.json"}) << "flushed before the rename";
  }
}

TEST(WriteAtomic, ReportsEachFailingStepWithItsPath) {
  test::TempDir root;
  write_plain(root.path() / "file", "x");
  fs::create_directories(root.path() / "dirtarget" / "inside");
  fs::create_symlink(root.path() / "elsewhere", root.path() / "linked.tmp");
  const std::string r = root.str();
  struct Case {
    fs::path target;
    std::string error;
  };
  // The rows fail at successive steps: creating the folder, opening the temporary file, and
  // renaming it.
  for (const Case& c : {
           Case{root.path() / "file" / "sub" / "a.json",
                "create " + r + "/file/sub: Not a directory (os error 20)"},
           // A link planted at the temporary name is never followed.
           Case{root.path() / "linked.json",
                "write " + r + "/linked.tmp: Too many levels of symbolic links (os error 40)"},
           Case{root.path() / "dirtarget",
                "rename to " + r + "/dirtarget: Is a directory (os error 21)"},
       }) {
    auto written = write_atomic(c.target, "data");
    ASSERT_FALSE(written.ok()) << c.target;
    EXPECT_EQ(written.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(root.path() / "elsewhere")) << "nothing was written through the link";
}

TEST(WriteAtomic, FailedRenameLeavesTheCompleteTemporaryAndTheOldTarget) {
  test::TempDir root;
  // A non-empty folder in the way makes the rename fail after a complete write.
  fs::path target = root.path() / "state";
  fs::create_directories(target / "child");
  ASSERT_FALSE(write_atomic(target, "new contents").ok());
  EXPECT_EQ(test::read_text(root.path() / "state.tmp"), "new contents");
  EXPECT_TRUE(fs::is_directory(target / "child"));
  // With the obstacle gone, the next save must cope with the temporary file left behind.
  fs::remove_all(target);
  ASSERT_TRUE(write_atomic(target, "again").ok());
  EXPECT_EQ(test::read_text(target), "again");
  EXPECT_FALSE(fs::exists(root.path() / "state.tmp"));
}

TEST(WriteAtomic, ExistingTemporaryOfOthersIsTruncatedAndMadePrivate) {
  test::TempDir root;
  fs::path target = root.path() / "meta.json";
  // Longer than the new contents: without truncation 98 of these bytes would follow "ab" into the
  // target.
  write_plain(root.path() / "meta.tmp", std::string(100, 'z'));
  ::chmod((root.path() / "meta.tmp").c_str(), 0666);
  ASSERT_TRUE(write_atomic(target, "ab").ok());
  EXPECT_EQ(test::read_text(target), "ab");
  EXPECT_EQ(mode_of(target), 0600u);
}

// A process that dies between the complete temporary file and the rename
// must leave the old target untouched.
TEST(WriteAtomic, DeathBeforeRenameKeepsTheOldTarget) {
  test::TempDir root;
  fs::path target = root.path() / "config.json";
  write_plain(target, "old contents");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)write_atomic(target, "new contents that never land",
                       [](const fs::path&) { ::raise(SIGKILL); });
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Proves the hook ran and killed the child; a child that got past it would have exited normally
  // with 0.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(test::read_text(target), "old contents");
  EXPECT_EQ(test::read_text(root.path() / "config.tmp"), "new contents that never land");
}

// Killed at whatever moment of a large write, the target holds the old or
// the new contents, never a mixture or a part.
TEST(WriteAtomic, KilledMidWriteLeavesOldOrNewNeverPart) {
  test::TempDir root;
  fs::path target = root.path() / "big.json";
  const std::string old_bytes(1 << 20, 'o');
  // 32 MiB makes the write long enough for the kill to have a chance of landing inside it.
  const std::string new_bytes(32 << 20, 'n');
  write_plain(target, old_bytes);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)write_atomic(target, new_bytes);
    ::_exit(0);
  }
  // Kill once the temporary file has started to fill.
  fs::path temp = root.path() / "big.tmp";
  for (int i = 0; i < 5000; ++i) {
    std::error_code ec;
    // On an error file_size returns the largest value, which is also above zero, so the error code
    // must be checked too.
    if (fs::file_size(temp, ec) > 0 && !ec) break;
    ::usleep(200);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::string now = test::read_text(target);
  // Either version is right, since the kill may land before or after the rename.
  EXPECT_TRUE(now == old_bytes || now == new_bytes) << "target has " << now.size() << " bytes";
}

}  // namespace
}  // namespace quarn
