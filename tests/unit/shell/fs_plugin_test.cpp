// The file plugin off the main thread: its operations run on its worker in
// the order they were asked for, and it never opens what is not a regular
// file nor reads past a file's size at opening.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "fs_calls.h"
#include "json/json.h"
#include "shell/shell_core.h"
#include "support/fsync_log.h"
#include "support/read_text.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace quarn::shell {
namespace {

namespace fs = std::filesystem;
using test_fs::Calls;
using test_fs::names_in;
using test_fs::path_arg;

TEST(FsPlugin, NeverOpensWhatIsNotARegularFile) {
  test::TempDir dir;
  const fs::path fifo = dir / "pipe", zero = dir / "zero";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The path handed over is the link, and the refusal quotes it as given, although what decides is
  // the device it leads to. That device has no end, so reading it whole would never finish.
  fs::create_symlink("/dev/zero", zero);
  Calls calls;
  for (const fs::path& p : {fifo, zero}) {
    // One wording serves read_file, open in both modes and write_text_file; copy_file words its
    // refusal differently. Nobody holds the other end of the FIFO, so an open that waited for one
    // would show as call() running into its 30 second limit.
    const std::string refused = "failed to open file at path: " + p.string() + ": not a regular file";
    EXPECT_EQ(calls.call("plugin:fs|read_file", path_arg(p)), "plugin:fs|read_file error " + refused);
    for (const char* mode : {"read", "write"}) {
      json::Object args = path_arg(p), options;
      options.insert_or_assign(mode, true);
      args.insert_or_assign("options", json::Value(std::move(options)));
      EXPECT_EQ(calls.call("plugin:fs|open", std::move(args)), "plugin:fs|open error " + refused) << mode;
    }
    json::Object text = path_arg(p);
    text.insert_or_assign("contents", "x");
    EXPECT_EQ(calls.call("plugin:fs|write_text_file", std::move(text)), "plugin:fs|write_text_file error " + refused);
    json::Object copy;
    copy.insert_or_assign("fromPath", p.string());
    copy.insert_or_assign("toPath", dir / "copy");
    EXPECT_EQ(calls.call("plugin:fs|copy_file", std::move(copy)),
              "plugin:fs|copy_file error failed to copy " + p.string() + ": not a regular file");
  }
  // The refused copies must not have made their target first, not even as an empty file.
  EXPECT_FALSE(fs::exists(dir / "copy"));
  // What it is can still be looked at.
  const std::string stat = calls.call("plugin:fs|stat", path_arg(fifo));
  EXPECT_NE(stat.find("\"isFile\":false"), std::string::npos) << stat;
  EXPECT_NE(stat.find("\"isDirectory\":false"), std::string::npos) << stat;
}

// The file holds 10 bytes when opened and gains 11 more before the first read. Reads of 4 bytes
// and then up to 1 MiB give "0123" and "456789", and the next one is empty, so the appended text
// never shows.
TEST(FsPlugin, ReadsAFileAsLargeAsItWasWhenOpened) {
  test::TempDir dir;
  const fs::path file = dir / "growing";
  std::ofstream(file) << "0123456789";
  Calls calls;
  json::Object args = path_arg(file), options;
  options.insert_or_assign("read", true);
  args.insert_or_assign("options", json::Value(std::move(options)));
  const std::string opened = calls.call("plugin:fs|open", std::move(args));
  // This has to stop the test: std::stoull throws when the answer is an error without a number
  // where the resource id is expected.
  ASSERT_EQ(opened.rfind("plugin:fs|open ok ", 0), 0u) << opened;
  const std::uint64_t rid = std::stoull(opened.substr(std::string("plugin:fs|open ok ").size()));
  std::ofstream(file, std::ios::app) << "grown later";
  json::Object read;
  read.insert_or_assign("rid", rid);
  read.insert_or_assign("len", std::uint64_t{4});
  // The arguments are passed by copy, so the same object serves the next read with only its len
  // changed. The position is kept with the open file, which is why no offset is sent.
  EXPECT_EQ(calls.call("plugin:fs|read", read), "plugin:fs|read bytes 0123");
  read.insert_or_assign("len", std::uint64_t{1} << 20);
  EXPECT_EQ(calls.call("plugin:fs|read", read), "plugin:fs|read bytes 456789");
  EXPECT_EQ(calls.call("plugin:fs|read", read), "plugin:fs|read bytes ");
  json::Object close;
  close.insert_or_assign("rid", rid);
  EXPECT_EQ(calls.call("plugin:resources|close", close), "plugin:resources|close ok null");
}

TEST(FsPlugin, AReadOverAChannelSendsItsBytesThereAndAnswersHowMany) {
  test::TempDir dir;
  const fs::path file = dir / "data";
  std::string data;
  // The pattern repeats every 251 bytes, which does not divide the read length: the second read
  // starts at 262144 % 251 = 100, not at 0. A chunk sent twice or out of place would therefore
  // change the joined bytes.
  for (int i = 0; i < 300000; ++i) data += static_cast<char>(i % 251);
  std::ofstream(file, std::ios::binary) << data;
  Calls calls;
  json::Object args = path_arg(file), options;
  options.insert_or_assign("read", true);
  args.insert_or_assign("options", json::Value(std::move(options)));
  const std::string opened = calls.call("plugin:fs|open", std::move(args));
  const std::uint64_t rid = std::stoull(opened.substr(std::string("plugin:fs|open ok ").size()));
  json::Object read;
  read.insert_or_assign("rid", rid);
  read.insert_or_assign("len", std::uint64_t{262144});
  read.insert_or_assign("onData", "__CHANNEL__:7");
  EXPECT_EQ(calls.call("plugin:fs|read", read), "plugin:fs|read ok 262144");
  // What is left of the 300000 bytes after the first 262144. The answer carries the count alone,
  // and a count of 0 marks the end.
  EXPECT_EQ(calls.call("plugin:fs|read", read), "plugin:fs|read ok 37856");
  EXPECT_EQ(calls.call("plugin:fs|read", read), "plugin:fs|read ok 0");
  // Compared inside EXPECT_TRUE so that a failure prints the short message and not 300000 bytes of
  // data.
  EXPECT_TRUE(calls.channel_bytes(7) == data) << "the channel's bytes differ from the file";
  // A channel is named by its marker string, not by a bare number. The file is already at its end,
  // where a well-formed read answers 0, so the error comes from the argument alone.
  read.insert_or_assign("onData", 7);
  EXPECT_EQ(calls.call("plugin:fs|read", read), "plugin:fs|read error invalid type for key onData");
}

// Calls made one after another without waiting see each other's effects.
TEST(FsPlugin, OperationsRunInTheOrderTheyWereAsked) {
  test::TempDir dir;
  const fs::path folder = dir / "made", file = folder / "note.txt", moved = dir / "moved.txt";
  Calls calls;
  json::Object mkdir = path_arg(folder);
  mkdir.insert_or_assign("recursive", true);
  // start() does not wait for the answer, so the writes below are asked for while the folder may
  // not exist yet. They succeed only if mkdir runs before them.
  calls.start("plugin:fs|mkdir", std::move(mkdir));
  const int rounds = 50;
  for (int i = 1; i <= rounds; ++i) {
    json::Object write = path_arg(file);
    // Round i writes i bytes, so the size in the stat that follows tells which write it saw.
    write.insert_or_assign("contents", std::string(static_cast<std::size_t>(i), 'x'));
    calls.start("plugin:fs|write_text_file", std::move(write));
    calls.start("plugin:fs|stat", path_arg(file));
  }
  json::Object rename;
  rename.insert_or_assign("oldPath", file.string());
  rename.insert_or_assign("newPath", moved.string());
  calls.start("plugin:fs|rename", std::move(rename));
  calls.start("plugin:fs|read_file", path_arg(moved));
  // One answer for mkdir, two for each of the 50 rounds, then rename and read_file: 103 in all.
  auto answers = calls.answers(2 * rounds + 3);
  // After a timeout answers() returns fewer entries, and the indexes below would run past the end.
  ASSERT_EQ(answers.size(), 2u * rounds + 3);
  EXPECT_EQ(answers[0], "plugin:fs|mkdir ok null");
  for (int i = 1; i <= rounds; ++i) {
    // Round i has its write at 2i - 1 and its stat at 2i: round 1 at 1 and 2, round 50 at 99 and
    // 100, with rename at 101 and read_file at 102.
    EXPECT_EQ(answers[2 * i - 1], "plugin:fs|write_text_file ok null") << i;
    const std::string size = "\"size\":" + std::to_string(i);
    // The character after the number is checked too, or a size of 50 would pass for the 5 of round
    // 5.
    EXPECT_TRUE(answers[2 * i].find(size + ",") != std::string::npos || answers[2 * i].find(size + "}") != std::string::npos)
        << answers[2 * i];
  }
  EXPECT_EQ(answers[2 * rounds + 1], "plugin:fs|rename ok null");
  EXPECT_EQ(answers[2 * rounds + 2], "plugin:fs|read_file bytes " + std::string(rounds, 'x'));
}

// Uses lstat, so a symbolic link is not followed. The file type is masked off, leaving the
// permission, set-id and sticky bits; a path that cannot be looked at gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

json::Object text_write(const fs::path& path, std::string contents) {
  json::Object o = path_arg(path);
  o.insert_or_assign("contents", std::move(contents));
  return o;
}

// An editor's save of a file on a disk with little room left: 2 MB more
// than there is room for. The save says so, and the file on the disk is the
// old one, byte for byte and with its permission bits; nothing is left
// beside it.
TEST(FsPlugin, ASaveThatMeetsAFullDiskLeavesTheOldFileWholeAndSaysSo) {
  test::TempDir dir;
  const fs::path file = dir.path() / "notes.txt";
  std::string old;
  // Numbered lines make every part of the text different, so lost or shifted bytes show in the
  // comparison. The last line is cut to give exactly 204000 bytes.
  for (int i = 0; old.size() < 204000; ++i) old += "line " + std::to_string(i) + " of the notes\n";
  old.resize(204000);
  // Of 262144 bytes the old file takes 204000, leaving 58144, far less than either save needs. The
  // file is made inside the callback so that it lies on the small disk.
  auto run = test::on_small_disk(dir.path(), 256 * 1024, [&] {
    std::ofstream(file, std::ios::binary) << old;
    ::chmod(file.c_str(), 0640);
    Calls calls;
    std::string out;
    out += calls.call("plugin:fs|write_text_file", text_write(file, old + std::string(2 << 20, 'x'))) + "\n";
    // The raw form of a save, too.
    std::string raw = old + std::string(2 << 20, 'y');
    // The raw form carries the file's bytes as the body and its path in a header. call() passes
    // neither, hence start() and a wait for the second answer.
    calls.start("plugin:fs|write_file", {}, raw, true, {{"path", file.string()}});
    out += calls.answers(2).back() + "\n";
    out += (test::read_text(file) == old ? "old bytes" : "changed: " + std::to_string(test::read_text(file).size())) + "\n";
    out += std::to_string(mode_of(file)) + "\n" + names_in(dir.path());
    return out;
  });
  // The reason comes from the run, because a full tmpfs and a file-size limit fail with different
  // errors.
  const std::string failed = "error failed to write file at path: " + file.string() + ": " + run.full_text();
  EXPECT_EQ(run.report, "plugin:fs|write_text_file " + failed + "\nplugin:fs|write_file " + failed + "\nold bytes\n" +
                            std::to_string(0640) + "\nnotes.txt")
      << (run.tmpfs ? "on a small tmpfs" : "under a file-size limit");
}

// A save through a symbolic link writes the file it leads to, which keeps
// its permission bits, and the link stays a link; a new file gets the mode
// the umask leaves, as one made by an editor in place would.
TEST(FsPlugin, ASaveThroughALinkWritesItsTargetAndKeepsTheLink) {
  test::TempDir dir;
  const fs::path real = dir.path() / "real" / "config.toml", link = dir.path() / "config.toml";
  fs::create_directories(real.parent_path());
  std::ofstream(real) << "old = 1\n";
  ::chmod(real.c_str(), 0600);
  // The link's target is relative, so it has to be resolved from the link's own folder and not
  // from the working directory.
  fs::create_symlink("real/config.toml", link);
  Calls calls;
  EXPECT_EQ(calls.call("plugin:fs|write_text_file", text_write(link, "new = 2\n")), "plugin:fs|write_text_file ok null");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "real/config.toml");
  EXPECT_EQ(test::read_text(real), "new = 2\n");
  // 0600 is narrower than a usual umask leaves, so a save that gave the file a new file's mode
  // would show here.
  EXPECT_EQ(mode_of(real), 0600u);
  EXPECT_EQ(names_in(real.parent_path()), "config.toml");

  const fs::path fresh = dir.path() / "fresh.txt";
  // The umask belongs to the whole process, so it is put back after the save. With 022 a file
  // asked for with 0666 ends up as 0644.
  mode_t mask = ::umask(022);
  EXPECT_EQ(calls.call("plugin:fs|write_text_file", text_write(fresh, "made")), "plugin:fs|write_text_file ok null");
  ::umask(mask);
  EXPECT_EQ(test::read_text(fresh), "made");
  EXPECT_EQ(mode_of(fresh), 0644u);
  EXPECT_EQ(names_in(dir.path()), "config.toml fresh.txt real");
}

// A rename never lands on an existing entry, but for a transfer's complete
// partial file, which replaces the file it was written for in one step.
TEST(FsPlugin, ARenameReplacesOnlyAFileWithItsOwnPartialFile) {
  test::TempDir dir;
  struct Case {
    std::string from, to;
    bool replace;
    std::string answer;  // after "plugin:fs|rename "
    std::string to_after;
  };
  const std::string file = dir / "big.bin", partial = file + ".quarnpart", other = dir / "other.quarnpart";
  const std::string folder = dir / "folder", folder_partial = folder + ".quarnpart";
  const std::string rename_failed = "error failed to rename ";
  // In turn: the right partial file without the option, another file's partial with it, a matching
  // partial whose target is a folder, and the one combination that may replace.
  const std::vector<Case> cases = {
      {partial, file, false, rename_failed + partial + " to " + file + ": File exists (os error 17)", "old"},
      {other, file, true, rename_failed + other + " to " + file + ": only a partial file replaces its target", "old"},
      {folder_partial, folder, true, rename_failed + folder_partial + " to " + folder + ": Is a directory (os error 21)", ""},
      {partial, file, true, "ok null", "new"},
  };
  Calls calls;
  for (const Case& c : cases) {
    // Each case starts from the same entries, whatever the one before it renamed. This removes the
    // temporary folder itself, and create_directories makes it again.
    fs::remove_all(dir.path());
    fs::create_directories(folder);
    std::ofstream(file) << "old";
    std::ofstream(partial) << "new";
    std::ofstream(other) << "other";
    std::ofstream(folder_partial) << "a file for a folder";
    json::Object args, options;
    args.insert_or_assign("oldPath", c.from);
    args.insert_or_assign("newPath", c.to);
    options.insert_or_assign("replacePartial", c.replace);
    args.insert_or_assign("options", json::Value(std::move(options)));
    // Empties the log, so that what is taken after the call belongs to this rename alone.
    test::take_fsyncs();
    EXPECT_EQ(calls.call("plugin:fs|rename", std::move(args)), "plugin:fs|rename " + c.answer) << c.from;
    // The replacing rename reaches the disk with its folder.
    auto flushed = test::take_fsyncs();
    if (c.answer == "ok null") {
      ASSERT_EQ(flushed.size(), 1u);
      EXPECT_EQ(flushed[0].path, dir.str());
      EXPECT_TRUE(flushed[0].folder);
      // The entries as they were at the flush: big.bin.quarnpart is already gone, so the folder
      // was flushed after the rename and not before it.
      EXPECT_EQ(flushed[0].entries, (std::vector<std::string>{"big.bin", "folder", "folder.quarnpart", "other.quarnpart"}));
    }
    if (c.to == folder) {
      EXPECT_TRUE(fs::is_directory(folder));
    } else {
      EXPECT_EQ(test::read_text(c.to), c.to_after) << c.from;
    }
    // A refused rename leaves its source in place; only the successful one uses it up.
    EXPECT_EQ(fs::exists(c.from), c.answer != "ok null") << c.from;
  }
}

}  // namespace
}  // namespace quarn::shell
