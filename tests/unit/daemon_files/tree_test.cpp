// MkdirPath, RemovePath, MovePath and CopyPath on real trees.
#include <functional>

#include "answers.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace quarn::daemon::files {
namespace {

// Checks the operations that change whole trees: making, removing, moving and copying. Each test
// lays out real files in a temporary folder, sends requests through respond, and then looks at the
// disk as well as the reply, since a refused request must also leave things as they were. Failures
// carry the code "fs" and a text naming the step that failed. The copy tests go furthest, covering
// links, overlapping paths, special files and a disk that runs full.
TEST(MkdirPath, CreatesAncestorsAndAcceptsAnExistingFolder) {
  quarn::test::TempDir dir;
  EXPECT_EQ(reply_of(respond(protocol::MkdirPath{1, dir / "a/b/c"})).id, 1u);
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  reply_of(respond(protocol::MkdirPath{2, dir / "a/b/c"}));
  make_file(dir / "file", "x");
  EXPECT_EQ(error_of(respond(protocol::MkdirPath{3, dir / "file/sub"})),
            (protocol::ErrorReply{3, "fs", "cannot create dir: Not a directory (os error 20)"}));
  // Unlike an existing folder, an existing file at the path is an error. Only the start of the
  // text is compared, which leaves the system's reason open.
  EXPECT_EQ(error_of(respond(protocol::MkdirPath{4, dir / "file"})).msg.rfind("cannot create dir: ", 0), 0u);
}

TEST(RemovePath, RemovesTreesAndNeverFollowsLinks) {
  quarn::test::TempDir dir;
  fs::create_directories(dir / "keep/inner");
  make_file(dir / "keep/inner/data", "x");
  fs::create_directory_symlink(dir / "keep", dir / "link-to-keep");
  fs::create_directories(dir / "tree/sub");
  make_file(dir / "tree/sub/f", "y");
  // Links to "keep" occur both as the path to remove and deep inside a removed tree. In both
  // places only the link may go, which the later read of keep/inner/data confirms.
  fs::create_directory_symlink(dir / "keep", dir / "tree/sub/inner-link");
  make_file(dir / "single", "z");

  for (const char* name : {"link-to-keep", "tree", "single"}) {
    EXPECT_EQ(reply_of(respond(protocol::RemovePath{5, dir / name})).id, 5u) << name;
    // symlink_status looks at the entry itself. A plain exists would follow a link, and so would
    // miss one that was left behind but leads nowhere.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
  }
  EXPECT_EQ(read_text(dir / "keep/inner/data"), "x");
  EXPECT_EQ(error_of(respond(protocol::RemovePath{6, dir / "missing"})),
            (protocol::ErrorReply{6, "fs", "cannot stat path: No such file or directory (os error 2)"}));
}

TEST(MovePath, RenamesAndReplacesFiles) {
  quarn::test::TempDir dir;
  make_file(dir / "a", "from a");
  make_file(dir / "b", "old b");
  // The target already exists, and the move replaces its contents without asking or failing.
  reply_of(respond(protocol::MovePath{1, dir / "a", dir / "b"}));
  EXPECT_EQ(read_text(dir / "b"), "from a");
  EXPECT_FALSE(fs::exists(dir / "a"));
  fs::create_directories(dir / "d/e");
  reply_of(respond(protocol::MovePath{2, dir / "d", dir / "moved"}));
  EXPECT_TRUE(fs::is_directory(dir / "moved/e"));
  EXPECT_EQ(error_of(respond(protocol::MovePath{3, dir / "missing", dir / "x"})),
            (protocol::ErrorReply{3, "fs", "cannot rename: No such file or directory (os error 2)"}));
}

TEST(CopyPath, CopiesTreesWithLinksAsTheirTargets) {
  quarn::test::TempDir dir;
  fs::create_directories(dir / "src/sub/deeper");
  make_file(dir / "src/top", "top");
  make_file(dir / "src/sub/deeper/leaf", "leaf");
  make_file(dir / "outside", "target contents");
  // The link's target lies outside the copied tree, so the copy has to read through the link. The
  // result is a regular file with those contents, not a second link.
  fs::create_symlink(dir / "outside", dir / "src/sub/link");
  reply_of(respond(protocol::CopyPath{1, dir / "src", dir / "copy"}));
  EXPECT_EQ(read_text(dir / "copy/top"), "top");
  EXPECT_EQ(read_text(dir / "copy/sub/deeper/leaf"), "leaf");
  EXPECT_FALSE(fs::is_symlink(dir / "copy/sub/link"));
  EXPECT_EQ(read_text(dir / "copy/sub/link"), "target contents");

  // Neither "new" nor "new/parents" exists, so a copy creates the missing folders above its
  // target.
  reply_of(respond(protocol::CopyPath{2, dir / "src/top", dir / "new/parents/top"}));
  EXPECT_EQ(read_text(dir / "new/parents/top"), "top");
}

TEST(CopyPath, RefusesItsOwnSubtreeAndItselfBeforeWriting) {
  quarn::test::TempDir dir;
  fs::create_directories(dir / "src/sub");
  make_file(dir / "src/file", "keep me");
  const std::string invalid = "cannot copy: Invalid argument (os error 22)";
  struct Case {
    std::string src, dst, msg;
  };
  // A copy into its own source would keep finding the files it had just written, and a file copied
  // onto itself could be emptied before it is read. The case through ".." shows that paths are
  // resolved before they are compared, as its text alone does not reveal where it ends up.
  const std::vector<Case> cases = {
      {dir / "src", dir / "src", invalid},
      {dir / "src", dir / "src/", invalid},
      {dir / "src", dir / "src/sub/copy", invalid},
      {dir / "src", dir / "src/../src/new", invalid},
      {dir / "src/file", dir / "src/file", invalid},
      {dir / "missing", dir / "x", "cannot copy: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(respond(protocol::CopyPath{7, c.src, c.dst})), (protocol::ErrorReply{7, "fs", c.msg})) << c.dst;
  }
  // An error reply is not enough: the source must be unharmed and no part of the target may have
  // been created.
  EXPECT_EQ(read_text(dir / "src/file"), "keep me");
  EXPECT_FALSE(fs::exists(dir / "src/sub/copy"));
  EXPECT_FALSE(fs::exists(dir / "src/new"));
  // A sibling whose name merely starts with the source's is no subtree.
  reply_of(respond(protocol::CopyPath{8, dir / "src", dir / "src-copy"}));
  EXPECT_EQ(read_text(dir / "src-copy/file"), "keep me");
}

TEST(CopyPath, RefusesATreeHoldingWhatHasNoContentsBeforeWriting) {
  quarn::test::TempDir dir;
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  // Neither kind can be copied as contents: reading the FIFO would wait for a writer and /dev/zero
  // never ends. The second is reached through a link, so the check has to judge what the link
  // leads to.
  const std::vector<Case> cases = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const auto& c : cases) {
    const fs::path src = dir / ("src " + c.name), dst = dir / ("copy of " + c.name);
    fs::create_directories(src / "deep");
    // An ordinary file sits beside the folder with the special one. A copy that checked entries
    // only as it reached them could already have written this file, and the missing target shows
    // that the whole tree is checked first.
    make_file(src / "first", "1");
    c.make(src / "deep/special");
    EXPECT_EQ(error_of(respond(protocol::CopyPath{9, src, dst})),
              (protocol::ErrorReply{9, "fs", "cannot copy: not a regular file"}))
        << c.name;
    EXPECT_FALSE(fs::exists(dst)) << c.name;
  }
}

// A node's own copy onto what is there (a Replace of a file, a merge of a
// folder) on a disk that fills: the copy fails, and every file it would
// have replaced is as it was.
TEST(CopyPath, ACopyThatMeetsAFullDiskLeavesTheFilesItWouldReplace) {
  quarn::test::TempDir source, dest;
  fs::create_directories(source / "d");
  // The file of 400 KiB cannot fit into the 256 KiB given to the target. The source stays in a
  // separate folder, so the limit is met while the copy is being written.
  const std::string big(400 * 1024, 'n');
  make_file(source / "d/big.bin", big);
  make_file(source / "big.bin", big);
  // The lambda reports by text instead of by expectations: it returns a single string, which is
  // compared as run.report afterwards.
  auto run = quarn::test::on_small_disk(dest.path(), 256 * 1024, [&] {
    fs::create_directories(dest / "d");
    make_file(dest / "big.bin", "old file");
    make_file(dest / "d/big.bin", "old inner file");
    make_file(dest / "d/keep", "kept");
    std::string out;
    // The two items take different paths: "big.bin" replaces a single file, while "d" merges into
    // an existing folder that also holds a file the source does not have.
    for (const char* item : {"big.bin", "d"}) {
      auto answer = respond(protocol::CopyPath{4, source / item, dest / item});
      out += std::holds_alternative<protocol::ErrorReply>(answer) ? std::get<protocol::ErrorReply>(answer).msg : "copied";
      out += "\n";
    }
    for (const char* name : {"big.bin", "d/big.bin", "d/keep"}) {
      std::string now = read_text(dest / name);
      // Short contents are reported as they are. Longer ones appear as a byte count, so a partly
      // written file would show up as its size and not flood the log.
      out += (now.size() < 100 ? now : std::to_string(now.size()) + " bytes") + "\n";
    }
    std::size_t others = 0;
    // Counts leftover .tmp files at all depths, since a failed copy must also clean up what it had
    // begun to write.
    for (const auto& e : fs::recursive_directory_iterator(dest.path())) others += e.path().extension() == ".tmp";
    return out + std::to_string(others) + " temporary files";
  });
  // The system's error text depends on how the small disk was made, by tmpfs or by a file-size
  // limit, so it is taken from the run. It is expected twice, once for each item.
  const std::string failed = "cannot copy: " + run.full_text() + "\n";
  EXPECT_EQ(run.report, failed + failed + "old file\nold inner file\nkept\n0 temporary files")
      << (run.tmpfs ? "on a small tmpfs" : "under a file-size limit");
}

}  // namespace
}  // namespace quarn::daemon::files
