// The file plugin's copies between two folders of this machine: the bytes go
// into "<target>.quarnpart", which takes the target's place only when the
// source was read to its end; the renames into one folder reach the disk
// with its last file; and whatever fails or is closed early leaves no
// partial file and the old target as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fs_calls.h"
#include "json/json.h"
#include "support/fsync_log.h"
#include "support/read_text.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace quarn::shell {
namespace {

namespace fs = std::filesystem;
using test_fs::Calls;
using test_fs::names_in;

json::Object open_args(const fs::path& source, const fs::path& target, std::uint64_t len) {
  json::Object o;
  o.insert_or_assign("source", source.string());
  o.insert_or_assign("target", target.string());
  o.insert_or_assign("len", len);
  return o;
}

json::Object job_args(std::uint64_t job, std::uint64_t len = 0) {
  json::Object o;
  o.insert_or_assign("job", job);
  if (len) o.insert_or_assign("len", len);
  return o;
}

// The job number in copy_open's answer.
std::uint64_t job_in(const std::string& answer) {
  const std::string key = "{\"job\":";
  auto at = answer.find(key);
  EXPECT_NE(at, std::string::npos) << answer;
  return at == std::string::npos ? 0 : std::stoull(answer.substr(at + key.size()));
}

std::string opened(std::uint64_t job, std::uint64_t copied, bool end) {
  return "plugin:fs|copy_open ok {\"job\":" + std::to_string(job) + ",\"copied\":" + std::to_string(copied) +
         ",\"end\":" + (end ? "true" : "false") + "}";
}

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(FsCopy, AFileGoesChunkByChunkIntoItsPartialFileAndTakesTheTargetsPlaceAtTheEnd) {
  test::TempDir dir;
  const fs::path from = dir / "from.txt", to = dir / "to.txt", partial = dir / "to.txt.quarnpart";
  write_file(from, "abcdefghij");
  write_file(to, "old");
  Calls calls;
  const std::string first = calls.call("plugin:fs|copy_open", open_args(from, to, 4));
  const std::uint64_t job = job_in(first);
  EXPECT_EQ(first, opened(job, 4, false));
  // Bytes the source gains after it was opened are not copied.
  std::ofstream(from, std::ios::app) << "grown later";
  EXPECT_EQ(test::read_text(partial), "abcd");
  EXPECT_EQ(test::read_text(to), "old");
  EXPECT_EQ(calls.call("plugin:fs|copy_chunk", job_args(job, 4)), "plugin:fs|copy_chunk ok {\"copied\":4,\"end\":false}");
  EXPECT_EQ(calls.call("plugin:fs|copy_chunk", job_args(job, 4)), "plugin:fs|copy_chunk ok {\"copied\":2,\"end\":true}");
  EXPECT_EQ(test::read_text(to), "old");
  test::take_fsyncs();
  EXPECT_EQ(calls.call("plugin:fs|copy_place", job_args(job)), "plugin:fs|copy_place ok null");
  EXPECT_EQ(test::read_text(to), "abcdefghij");
  EXPECT_EQ(names_in(dir.path()), "from.txt to.txt");
  // The rename reaches the disk with its folder.
  auto flushed = test::take_fsyncs();
  ASSERT_EQ(flushed.size(), 1u);
  EXPECT_TRUE(flushed[0].folder);
  EXPECT_EQ(flushed[0].path, dir.str());
  EXPECT_EQ(flushed[0].entries, (std::vector<std::string>{"from.txt", "to.txt"}));
  // The job is gone.
  EXPECT_EQ(calls.call("plugin:fs|copy_place", job_args(job)),
            "plugin:fs|copy_place error resource id " + std::to_string(job) + " is invalid");
}

TEST(FsCopy, AnEmptyFileIsMadeAndASourceThatShrankEndsWhereItsBytesDo) {
  test::TempDir dir;
  const fs::path empty = dir / "empty", shrinking = dir / "shrinking";
  write_file(empty, "");
  write_file(shrinking, "0123456789");
  Calls calls;
  const std::string first = calls.call("plugin:fs|copy_open", open_args(empty, dir / "out", 262144));
  EXPECT_EQ(first, opened(job_in(first), 0, true));
  EXPECT_EQ(calls.call("plugin:fs|copy_place", job_args(job_in(first))), "plugin:fs|copy_place ok null");
  EXPECT_TRUE(fs::is_regular_file(dir / "out"));
  EXPECT_EQ(fs::file_size(dir / "out"), 0u);

  const std::string second = calls.call("plugin:fs|copy_open", open_args(shrinking, dir / "short", 4));
  fs::resize_file(shrinking, 6);
  const std::uint64_t job = job_in(second);
  EXPECT_EQ(calls.call("plugin:fs|copy_chunk", job_args(job, 4)), "plugin:fs|copy_chunk ok {\"copied\":2,\"end\":false}");
  EXPECT_EQ(calls.call("plugin:fs|copy_chunk", job_args(job, 4)), "plugin:fs|copy_chunk ok {\"copied\":0,\"end\":true}");
  EXPECT_EQ(calls.call("plugin:fs|copy_place", job_args(job)), "plugin:fs|copy_place ok null");
  EXPECT_EQ(test::read_text(dir / "short"), "012345");
}

// The files of one folder, one call each: every copy_open places the file
// before it, and their folder is flushed once, after the last one took its
// place. A file placed before one of another folder is flushed at once.
TEST(FsCopy, TheFilesOfAFolderReachTheDiskWithTheirLastOne) {
  test::TempDir dir;
  const fs::path src = dir / "src", dst = dir / "dst", other = dir / "other";
  fs::create_directories(src);
  fs::create_directories(dst);
  fs::create_directories(other);
  for (const char* name : {"a", "b", "c"}) write_file(src / name, std::string("bytes of ") + name);
  Calls calls;
  test::take_fsyncs();
  std::uint64_t job = job_in(calls.call("plugin:fs|copy_open", open_args(src / "a", dst / "a", 262144)));
  for (const char* name : {"b", "c"}) {
    json::Object args = open_args(src / name, dst / name, 262144);
    args.insert_or_assign("place", job);
    const std::string answer = calls.call("plugin:fs|copy_open", std::move(args));
    EXPECT_EQ(answer, opened(job_in(answer), 10, true));
    job = job_in(answer);
  }
  EXPECT_EQ(names_in(dst), "a b c.quarnpart");
  EXPECT_TRUE(test::take_fsyncs().empty());
  EXPECT_EQ(calls.call("plugin:fs|copy_place", job_args(job)), "plugin:fs|copy_place ok null");
  auto flushed = test::take_fsyncs();
  ASSERT_EQ(flushed.size(), 1u);
  EXPECT_EQ(flushed[0].path, dst.string());
  EXPECT_EQ(flushed[0].entries, (std::vector<std::string>{"a", "b", "c"}));
  for (const char* name : {"a", "b", "c"}) EXPECT_EQ(test::read_text(dst / name), std::string("bytes of ") + name);

  job = job_in(calls.call("plugin:fs|copy_open", open_args(src / "a", dst / "again", 262144)));
  json::Object elsewhere = open_args(src / "b", other / "b", 262144);
  elsewhere.insert_or_assign("place", job);
  job = job_in(calls.call("plugin:fs|copy_open", std::move(elsewhere)));
  flushed = test::take_fsyncs();
  ASSERT_EQ(flushed.size(), 1u);
  EXPECT_EQ(flushed[0].path, dst.string());
  EXPECT_EQ(calls.call("plugin:fs|copy_place", job_args(job)), "plugin:fs|copy_place ok null");
  flushed = test::take_fsyncs();
  ASSERT_EQ(flushed.size(), 1u);
  EXPECT_EQ(flushed[0].path, other.string());
}

// What cannot be read is answered as the source's failure, leaves nothing
// at the target, and still flushes the file placed in the same call.
TEST(FsCopy, ASourceThatCannotBeReadLeavesNothingBehind) {
  test::TempDir dir;
  const fs::path fifo = dir / "pipe", gone = dir / "gone", ok = dir / "ok", dst = dir / "dst";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_file(ok, "fine");
  fs::create_directories(dst);
  Calls calls;
  EXPECT_EQ(calls.call("plugin:fs|copy_open", open_args(fifo, dst / "pipe", 16)),
            "plugin:fs|copy_open ok {\"sourceError\":\"failed to open file at path: " + fifo.string() +
                ": not a regular file\"}");
  const std::string missing = "plugin:fs|copy_open ok {\"sourceError\":\"failed to open file at path: " + gone.string() +
                              ": No such file or directory (os error 2)\"}";
  EXPECT_EQ(calls.call("plugin:fs|copy_open", open_args(gone, dst / "gone", 16)), missing);
  EXPECT_EQ(names_in(dst), "");

  const std::uint64_t job = job_in(calls.call("plugin:fs|copy_open", open_args(ok, dst / "ok", 16)));
  json::Object next = open_args(gone, dst / "gone", 16);
  next.insert_or_assign("place", job);
  test::take_fsyncs();
  EXPECT_EQ(calls.call("plugin:fs|copy_open", std::move(next)), missing);
  EXPECT_EQ(names_in(dst), "ok");
  auto flushed = test::take_fsyncs();
  ASSERT_EQ(flushed.size(), 1u);
  EXPECT_EQ(flushed[0].path, dst.string());
}

// A copy onto a folder removes it only when it is empty, as the page's own
// removal would, and only once the copy is whole.
TEST(FsCopy, AnEmptyFolderAtTheTargetGivesWayAndAFullOneStays) {
  test::TempDir dir;
  const fs::path from = dir / "from", empty = dir / "empty", full = dir / "full";
  write_file(from, "new");
  fs::create_directories(empty);
  fs::create_directories(full);
  write_file(full / "inside", "kept");
  Calls calls;
  std::uint64_t job = job_in(calls.call("plugin:fs|copy_open", open_args(from, empty, 16)));
  EXPECT_TRUE(fs::is_directory(empty));
  EXPECT_EQ(calls.call("plugin:fs|copy_place", job_args(job)), "plugin:fs|copy_place ok null");
  EXPECT_EQ(test::read_text(empty), "new");

  job = job_in(calls.call("plugin:fs|copy_open", open_args(from, full, 16)));
  EXPECT_EQ(calls.call("plugin:fs|copy_place", job_args(job)),
            "plugin:fs|copy_place error failed to remove path " + full.string() + ": Directory not empty (os error 39)");
  EXPECT_EQ(test::read_text(full / "inside"), "kept");
  EXPECT_EQ(names_in(dir.path()), "empty from full");
}

// The page ends a copy it will not finish (a cancel, or its own failure)
// by closing it: the partial file goes and the old target stays.
TEST(FsCopy, ACopyClosedBeforeItsEndLeavesTheOldTarget) {
  test::TempDir dir;
  const fs::path from = dir / "from", to = dir / "to";
  write_file(from, std::string(1000, 'n'));
  write_file(to, "old");
  Calls calls;
  const std::uint64_t job = job_in(calls.call("plugin:fs|copy_open", open_args(from, to, 100)));
  EXPECT_EQ(calls.call("plugin:fs|copy_chunk", job_args(job, 100)), "plugin:fs|copy_chunk ok {\"copied\":100,\"end\":false}");
  json::Object close;
  close.insert_or_assign("rid", job);
  EXPECT_EQ(calls.call("plugin:resources|close", std::move(close)), "plugin:resources|close ok null");
  EXPECT_EQ(names_in(dir.path()), "from to");
  EXPECT_EQ(test::read_text(to), "old");
  EXPECT_EQ(calls.call("plugin:fs|copy_chunk", job_args(job, 100)),
            "plugin:fs|copy_chunk error resource id " + std::to_string(job) + " is invalid");
  EXPECT_EQ(calls.call("plugin:fs|copy_open", open_args(from, to, 0)), "plugin:fs|copy_open error invalid value for key len");
}

// A copy that meets a full disk says so, and leaves the old target byte for
// byte and no partial file.
TEST(FsCopy, ACopyThatMeetsAFullDiskLeavesTheOldTargetWhole) {
  test::TempDir dir;
  const fs::path disk = dir / "disk", source = dir / "source";
  fs::create_directories(disk);
  write_file(source, std::string(1 << 20, 's'));
  auto run = test::on_small_disk(disk, 256 * 1024, [&] {
    write_file(disk / "big.bin", "old");
    Calls calls;
    std::string out = calls.call("plugin:fs|copy_open", open_args(source, disk / "big.bin", 65536)) + "\n";
    if (out.find("\"job\"") != std::string::npos) {
      const std::uint64_t job = job_in(out);
      for (int i = 0; i < 32; ++i) {
        std::string step = calls.call("plugin:fs|copy_chunk", job_args(job, 65536));
        if (step.find(" error ") != std::string::npos) {
          out += step + "\n";
          break;
        }
      }
    }
    return out + test::read_text(disk / "big.bin") + "\n" + names_in(disk);
  });
  EXPECT_EQ(run.report, "plugin:fs|copy_open ok {\"job\":1,\"copied\":65536,\"end\":false}\nplugin:fs|copy_chunk error failed to write: " +
                            run.full_text() + "\nold\nbig.bin")
      << (run.tmpfs ? "on a small tmpfs" : "under a file-size limit");
}

}  // namespace
}  // namespace quarn::shell
