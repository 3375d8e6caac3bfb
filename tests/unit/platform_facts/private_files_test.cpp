// The private temporary folder and the file access rules, on real files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>

#include "platform/file_access.h"
#include "platform/files.h"
#include "platform/private_temp.h"
#include "support/fsync_log.h"
#include "support/temp_dir.h"

namespace quarn::platform {
namespace {

// These tests build their own paths and count on each one converting, so the result is unwrapped
// with no check of its own.
OsText os(const std::string& path) { return OsText::from(path).value(); }

namespace fs = std::filesystem;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_all(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Uses lstat, so a link reports its own mode and not that of its target. The mask drops the file
// type bits and keeps the permission, setuid, setgid and sticky bits. When lstat fails the zeroed
// struct gives mode 0, which matches none of the modes expected here.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Points TMPDIR at a value for the life of the object and puts the former state back at the end.
// The environment belongs to the whole process, so other threads see the change too.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::string& value) {
    // The text is copied because the pointer from getenv may not survive the setenv that follows.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", value.c_str(), 1);
  }
  ~ScopedTmpdir() {
    // An unset TMPDIR and an empty one are different states; the optional keeps them apart, so an
    // unset variable is removed again and not left empty.
    if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> old_;
};

TEST(ReadWholeFile, ReadsAllOrFailsWithTheSystemsCode) {
  test::TempDir dir;
  std::string big(10000, 'x');
  // The distinct end shows that all 10003 bytes arrive, in case a reader stops after its first
  // block.
  big += "end";
  write_all(dir / "big", big);
  auto read = read_whole_file(dir / "big");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, big);

  auto missing = read_whole_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  // A folder opens but every read of it fails: the failure of a read after
  // a good open, as a /proc file whose process ended gives.
  auto folder = read_whole_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), std::errc::is_a_directory);
}

TEST(PrivateTemp, FolderIsMadePrivateAndForeignOnesAreRefused) {
  test::TempDir dir;
  // TMPDIR ends in a slash here, and the folder must still come out as exactly the text in
  // expected.
  ScopedTmpdir tmpdir(dir.str() + "/");
  const std::string expected = dir / ("quarn-" + std::to_string(::geteuid()));
  auto made = private_temp_folder();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, expected);
  EXPECT_EQ(mode_of(expected), 0700u);

  // Each prepare turns a good private folder into something that must be refused. The lambdas
  // capture nothing, which is what lets them convert to plain function pointers.
  struct Case {
    const char* what;
    void (*prepare)(const std::string& path, const std::string& elsewhere);
  };
  const std::vector<Case> cases = {
      {"group and other rights", [](const std::string& p, const std::string&) { ::chmod(p.c_str(), 0755); }},
      {"a link to another folder",
       [](const std::string& p, const std::string& other) {
         fs::remove_all(p);
         // The link's target is a folder of this same user with mode 0700, so it would pass by
         // itself; the link is the one thing left to refuse.
         fs::create_directory(other);
         ::chmod(other.c_str(), 0700);
         fs::create_directory_symlink(other, p);
       }},
      {"a file in its place",
       [](const std::string& p, const std::string&) {
         fs::remove_all(p);
         write_all(p, "x");
       }},
  };
  for (const auto& c : cases) {
    // Each case starts from a folder that was just made and accepted, so a refusal can come from
    // prepare alone. For a link, remove_all takes away the link and not its target.
    fs::remove_all(expected);
    ASSERT_TRUE(private_temp_folder());
    c.prepare(expected, dir / "elsewhere");
    auto refused = private_temp_folder();
    EXPECT_FALSE(refused) << c.what;
    if (!refused) {
      EXPECT_NE(refused.error(), "");
    }
    // The error code overload keeps a failed cleanup from throwing out of the test.
    std::error_code ec;
    fs::remove(expected, ec);
  }
}

TEST(PrivateTemp, RelativeTmpdirFallsBackToTmp) {
  // A relative TMPDIR would name a different folder after each change of the working directory, so
  // it is passed over for /tmp.
  ScopedTmpdir tmpdir("relative/dir");
  auto made = private_temp_folder();
  ASSERT_TRUE(made) << made.error();
  // This is the machine's real /tmp and not a TempDir, so the folder can outlast the test, and a
  // folder already there with wider rights would make the test fail.
  EXPECT_EQ(*made, "/tmp/quarn-" + std::to_string(::geteuid()));
}

TEST(PrivateTemp, PrivateFilesAreNewAndNeverFollowLinks) {
  test::TempDir dir;
  const std::string path = dir / "quarn-paste-1-0.png";
  ASSERT_TRUE(write_private_file(path, "first"));
  EXPECT_EQ(mode_of(path), 0600u);
  ::chmod(path.c_str(), 0644);
  // The file now exists with mode 0644. The second write must still succeed and end at 0600, so
  // the rights of the earlier file are not carried over.
  ASSERT_TRUE(write_private_file(path, "second"));
  EXPECT_EQ(read_all(path), "second");
  EXPECT_EQ(mode_of(path), 0600u);

  const std::string victim = dir / "victim";
  write_all(victim, "keep");
  const std::string link = dir / "quarn-paste-1-1.png";
  fs::create_symlink(victim, link);
  // Writing through the link would overwrite victim. The refusal must leave both the victim's text
  // and the link itself as they were.
  auto refused = write_private_file(link, "planted");
  EXPECT_FALSE(refused);
  EXPECT_EQ(read_all(victim), "keep");
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST(PrivateTemp, OnlyOwnRegularFilesAreListedAndRemoved) {
  test::TempDir dir;
  write_all(dir / "quarn-paste-a", "1");
  write_all(dir / "other", "1");
  fs::create_directory(dir / "quarn-paste-dir");
  write_all(dir / "target", "keep");
  fs::create_symlink(dir / "target", dir / "quarn-paste-link");
  // Four names are left out or kept for different reasons: "other" and "target" lack the prefix,
  // the folder and the link have it but are not regular files, and quarn-paste-a alone passes both
  // tests.
  auto files = own_files_with_prefix(dir.str(), "quarn-paste-");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "quarn-paste-a");
  EXPECT_GT(files[0].modified_ns, 0);

  // The calls are judged by what is left on disk: the link and the folder must survive although
  // their names match the prefix, and the regular file must go.
  remove_own_file(dir.str(), "quarn-paste-link");
  remove_own_file(dir.str(), "quarn-paste-dir");
  remove_own_file(dir.str(), "quarn-paste-a");
  EXPECT_TRUE(fs::is_symlink(dir / "quarn-paste-link"));
  EXPECT_TRUE(fs::is_directory(dir / "quarn-paste-dir"));
  EXPECT_FALSE(fs::exists(dir / "quarn-paste-a"));
  // A folder that does not exist gives an empty list and not a failure.
  EXPECT_TRUE(own_files_with_prefix(dir / "missing", "quarn-paste-").empty());
}

TEST(FileAccess, OnlyRegularFilesAreOpenedAndNothingBlocks) {
  test::TempDir dir;
  const std::string fifo = dir / "fifo";
  // A plain open of a fifo waits for the other end, for reading as well as for writing, and nobody
  // opens the other end here. That makes it the file that shows whether open_regular can block.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  struct Case {
    std::string path;
    OpenMode mode;
    std::string text;
  };
  // Kinds of file that the system would open get the fixed text, while folders and missing paths
  // get the system's message with its number. Linux lets a folder be opened for reading, so the
  // refusal of that case has to come from a check of the file's kind.
  const std::vector<Case> cases = {
      {fifo, OpenMode::read, "not a regular file"},
      {fifo, OpenMode::write_existing, "not a regular file"},
      {fifo, OpenMode::write_create_truncate, "not a regular file"},
      {"/dev/null", OpenMode::read, "not a regular file"},
      {dir / "folder", OpenMode::read, "Is a directory (os error 21)"},
      {dir / "folder", OpenMode::write_create_truncate, "Is a directory (os error 21)"},
      {dir / "missing", OpenMode::read, "No such file or directory (os error 2)"},
      {dir / "missing", OpenMode::write_existing, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    // Run apart so that a regression that blocks fails instead of hanging.
    auto opened = std::async(std::launch::async, [&] { return open_regular(os(c.path), c.mode); });
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.path;
    auto result = opened.get();
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(error_text(result.error()), c.text) << c.path;
  }
}

TEST(FileAccess, ReplacingKeepsModeLinkAndHardLinks) {
  test::TempDir dir;
  const std::string file = dir / "script.sh";
  // The old text is longer than "new", so a rewrite that forgot to cut the file would leave its
  // tail behind.
  write_all(file, "old contents that are longer");
  ::chmod(file.c_str(), 0751);
  ASSERT_TRUE(replace_file_contents(os(file), "new"));
  EXPECT_EQ(read_all(file), "new");
  EXPECT_EQ(mode_of(file), 0751u);

  const std::string link = dir / "link.sh";
  fs::create_symlink(file, link);
  // The write has to land in the link's target. Renaming a new file onto the link's own path would
  // turn the link into a regular file and leave script.sh old.
  ASSERT_TRUE(replace_file_contents(os(link), "through the link"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_all(file), "through the link");

  const std::string twin = dir / "twin.sh";
  fs::create_hard_link(file, twin);
  // Both names share one inode. A rename would give file a new inode and leave twin with the old
  // text, so with a second hard link the existing inode itself has to be written.
  ASSERT_TRUE(replace_file_contents(os(file), "shared"));
  EXPECT_EQ(read_all(twin), "shared");

  ASSERT_TRUE(replace_file_contents(os(dir / "fresh.txt"), "made"));
  EXPECT_EQ(read_all(dir / "fresh.txt"), "made");
  std::size_t leftovers = 0;
  // The comparison adds 1 for each name ending in .tmp, so the sum counts temporary files left by
  // any of the replaces above.
  for (auto& e : fs::directory_iterator(dir.path())) leftovers += e.path().extension() == ".tmp";
  EXPECT_EQ(leftovers, 0u);
}

// The new contents reach the disk before they take the file's name, and the
// folder after, so that a power loss leaves the old file or the new one.
TEST(FileAccess, AReplaceFlushesTheNewFileAndThenItsFolderAfterTheRename) {
  test::TempDir dir;
  const std::string file = dir / "notes.txt";
  // The first round creates the file and the second replaces it; both must flush in the same
  // order.
  for (bool existed : {false, true}) {
    // Drops what was logged before, so that the count of two below belongs to this replace alone.
    test::take_fsyncs();
    ASSERT_TRUE(replace_file_contents(os(file), existed ? "second" : "first"));
    auto flushed = test::take_fsyncs();
    ASSERT_EQ(flushed.size(), 2u) << existed;
    EXPECT_FALSE(flushed[0].folder);
    // The new file is written in the target's own folder, because a rename cannot cross from one
    // filesystem to another.
    EXPECT_EQ(fs::path(flushed[0].path).parent_path(), dir.path()) << flushed[0].path;
    EXPECT_NE(flushed[0].path, file) << "the file itself was written";
    EXPECT_EQ(flushed[1].path, dir.str());
    // The entries are those seen when the folder was flushed. A temporary name among them would
    // mean that the rename had not happened yet.
    EXPECT_EQ(flushed[1].entries, std::vector<std::string>{"notes.txt"}) << "flushed before the rename";
  }
  EXPECT_EQ(read_all(file), "second");
}

TEST(FileAccess, AFailedReplaceLeavesTheOldContents) {
  test::TempDir dir;
  const std::string file = dir / "notes.txt";
  write_all(file, "precious");
  // A file-size limit makes the write fail even for root; the child process
  // keeps the limit away from the test runner.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default SIGXFSZ kills the process. Ignored, it lets the write return an error, which is
    // the path under test.
    std::signal(SIGXFSZ, SIG_IGN);
    // Both limits are 4 bytes and the new contents are 64, so the write cannot complete.
    rlimit limit{4, 4};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The outcome travels to the parent as the exit code, 3 for the failure wanted here. The child
    // leaves by _exit so that it does not run the test runner's own exit handlers.
    auto result = replace_file_contents(os(file), std::string(64, 'x'));
    ::_exit(result ? 0 : 3);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(read_all(file), "precious");
  std::size_t entries = 0;
  // The condition holds for each entry, so this counts all names. One means that the half-written
  // temporary file was removed as well.
  for (auto& e : fs::directory_iterator(dir.path())) entries += !e.path().empty();
  EXPECT_EQ(entries, 1u);
}

TEST(FileAccess, CopyOntoItselfIsRefusedAndModeIsCopied) {
  test::TempDir dir;
  const std::string src = dir / "a";
  write_all(src, "data");
  ::chmod(src.c_str(), 0640);
  // Opening the target with truncation would empty the source before it was read, so the same file
  // on both sides must be refused first.
  auto self = copy_regular_file(os(src), os(src));
  ASSERT_FALSE(self);
  EXPECT_EQ(error_text(self.error()), "Invalid argument (os error 22)");
  EXPECT_EQ(read_all(src), "data");
  ASSERT_TRUE(copy_regular_file(os(src), os(dir / "b")));
  EXPECT_EQ(read_all(dir / "b"), "data");
  EXPECT_EQ(mode_of(dir / "b"), 0640u);
}

}  // namespace
}  // namespace quarn::platform
