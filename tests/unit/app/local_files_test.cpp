// Listing this machine's folders: entry paths joined by the folder's own
// separator, folders without metadata, links as what they point to.

#include <gtest/gtest.h>

#include <fstream>

#include "app/local_files.h"
#include "dispatch_harness.h"
#include "json/json.h"
#include "json/utf8.h"

namespace quarn::test {
namespace {

TEST(LocalListing, JoinsWithTheSeparatorTheFolderIsWrittenIn) {
  // A letter and colon, alone or followed by a slash, or a leading double backslash select the
  // backslash; everything else gets "/". Trailing separators are dropped first: "C:/Users/"
  // becomes "C:/Users", then "\n" is added with a backslash, while "/tmp//" loses both slashes.
  // "C:x" and "1:" are not drive roots.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:", "C:\\n"},
      {"C:\\", "C:\\n"},
      {"C:/", "C:\\n"},
      {"C:/Users/", "C:/Users\\n"},
      {"\\\\server\\share", "\\\\server\\share\\n"},
      {"/", "/n"},
      {"", "/n"},
      {"a", "a/n"},
      {"C", "C/n"},
      {"rel/dir/", "rel/dir/n"},
      {"C:x", "C:x/n"},
      {"1:", "1:/n"},
      {"/tmp//", "/tmp/n"},
  };
  for (const auto& [folder, path] : cases) EXPECT_EQ(app::join_listed(folder, "n"), path) << folder;
}

TEST(LocalListing, DescribesFilesFoldersAndLinks) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder");
  std::ofstream(dir / "file.txt") << "hello";
  std::ofstream(dir / "old.txt") << "x";
  using namespace std::chrono;
  // A time before 1970 has no unsigned count of milliseconds since the epoch, so this entry must
  // come back without an mtime.
  std::filesystem::last_write_time(dir / "old.txt", file_clock::from_sys(time_point_cast<nanoseconds>(sys_days{1960y / 1 / 1})));
  std::filesystem::create_directory_symlink(dir.path() / "folder", dir.path() / "to-folder");
  // The target is never created, so following this link fails.
  std::filesystem::create_symlink(dir.path() / "missing", dir.path() / "dangling");
  std::filesystem::create_symlink(dir.path() / "file.txt", dir.path() / "to-file");

  // The added slash must not double up in the entry paths, which the folder's path below checks.
  auto listed = app::list_local(dir.str() + "/");
  ASSERT_TRUE(listed.ok()) << listed.error();
  std::map<std::string, app::LocalDirEntry> by_name;
  for (auto& e : *listed) by_name[e.name] = e;
  // Counted before the lookups, since operator[] would insert a default entry for a missing name
  // and hide its absence.
  ASSERT_EQ(by_name.size(), 6u);

  const auto& folder = by_name["folder"];
  EXPECT_TRUE(folder.isDir);
  EXPECT_EQ(folder.size, 0u);
  // A plain folder reports neither size nor time, although the link to it further down reports
  // both.
  EXPECT_FALSE(folder.mtime.has_value());
  EXPECT_EQ(folder.path, dir.str() + "/folder");

  const auto& file = by_name["file.txt"];
  EXPECT_FALSE(file.isDir);
  EXPECT_EQ(file.size, 5u);
  ASSERT_TRUE(file.mtime.has_value());
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(*file.mtime, static_cast<std::uint64_t>(now_ms));
  // The two bounds also pin the unit: seconds would fall far below this one, and microseconds
  // would exceed the one above.
  EXPECT_GT(*file.mtime, static_cast<std::uint64_t>(now_ms - 60'000));

  const auto& link = by_name["to-folder"];
  EXPECT_TRUE(link.isDir);
  EXPECT_GT(link.size, 0u);  // the target folder's recorded size
  EXPECT_TRUE(link.mtime.has_value());

  // Five is the length of "hello"; the link's own size would be the length of its target path.
  EXPECT_EQ(by_name["to-file"].size, 5u);
  EXPECT_FALSE(by_name["to-file"].isDir);

  // A broken link stays in the listing as an empty non-folder and does not make the whole listing
  // fail.
  const auto& dangling = by_name["dangling"];
  EXPECT_FALSE(dangling.isDir);
  EXPECT_EQ(dangling.size, 0u);
  EXPECT_FALSE(dangling.mtime.has_value());

  EXPECT_FALSE(by_name["old.txt"].mtime.has_value());
  // In JSON the absent time is left out altogether, not written as null.
  EXPECT_EQ(json::write(by_name["old.txt"]).find("mtime"), std::string::npos);
}

// Two names that read alike once their bad byte is replaced, and a folder
// whose name is not UTF-8: each entry comes back as its own bytes, and the
// path answered lists that very folder.
TEST(LocalListing, NamesAreTheirBytes) {
  Dispatch d;
  TempDir dir;
  // 0xFF and 0xFE never occur in UTF-8, and EF BF BD is the replacement character U+FFFD.
  // Replacing the bad byte of the first name would therefore give exactly the second.
  const std::string bad = "x\xFF.txt", replaced = "x\xEF\xBF\xBD.txt", folder = "dir\xFE";
  std::ofstream(dir / bad) << "one";
  std::ofstream(dir / replaced) << "two";
  std::filesystem::create_directory(dir.path() / folder);
  std::ofstream(dir.path() / folder / "inner") << "three";

  auto answer = d.json("fs_list_local", "{\"path\":" + json::write(dir.str()) + "}");
  ASSERT_TRUE(answer.starts_with("json: ")) << answer;
  // The answer is valid UTF-8 whatever the names hold.
  EXPECT_TRUE(json::is_valid_utf8(answer));
  // Skips the six characters of "json: ".
  auto entries = json::read<std::vector<app::LocalDirEntry>>(answer.substr(6));
  ASSERT_TRUE(entries.ok()) << entries.error();
  std::map<std::string, std::string> paths;
  for (const auto& e : *entries) paths[e.name] = e.path;
  // Names merged by replacement would share a key and leave two entries here instead of three.
  EXPECT_EQ(paths, (std::map<std::string, std::string>{
                       {bad, dir.str() + "/" + bad}, {replaced, dir.str() + "/" + replaced}, {folder, dir.str() + "/" + folder}}));

  // Sends the answered path back as an argument, so the 0xFE byte has to survive both writing and
  // reading for the folder to open.
  auto inner = d.json("fs_list_local", "{\"path\":" + json::write(paths[folder]) + "}");
  ASSERT_TRUE(inner.starts_with("json: ")) << inner;
  auto listed = json::read<std::vector<app::LocalDirEntry>>(inner.substr(6));
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].path, dir.str() + "/" + folder + "/inner");
}

TEST(LocalListing, CommandsAnswerJsonOrTheSystemsText) {
  Dispatch d;
  TempDir empty;
  // An empty folder is a success with an empty array, not an error or null.
  EXPECT_EQ(d.json("fs_list_local", "{\"path\":\"" + empty.str() + "\"}"), "json: []");
  // The text and number are those Linux gives for ENOENT, and for ENOTDIR when the path names a
  // file.
  EXPECT_EQ(d.json("fs_list_local", "{\"path\":\"" + empty.str() + "/missing\"}"),
            "error: No such file or directory (os error 2)");
  std::ofstream(empty / "f") << "";
  EXPECT_EQ(d.json("fs_list_local", "{\"path\":\"" + empty.str() + "/f\"}"), "error: Not a directory (os error 20)");
  // Called without arguments, it answers the working directory of the test process itself.
  EXPECT_EQ(d.json("current_dir"), "json: " + json::write(std::filesystem::current_path().string()));
}

}  // namespace
}  // namespace quarn::test
