// ListDir and StatPath on real folders, links and names.
#include <sys/stat.h>

#include "answers.h"
#include "daemon/files/path_text.h"
#include "support/temp_dir.h"

namespace quarn::daemon::files {
namespace {

// Checks how folders are listed, how single paths are described and how path text is split and
// joined. The listing and stat tests build real files, folders and links in a temporary folder,
// send a request through respond and compare the reply's fields or its exact error. The path tests
// call the text helpers directly and need no files.
TEST(ListDir, FoldersFirstThenLowerCasedNamesWithEveryField) {
  quarn::test::TempDir dir;
  make_file(dir / "b.txt", "bb");
  fs::create_directory(dir / "A");
  make_file(dir / "a.txt", "a");
  fs::create_directory(dir / "B");
  make_file(dir / "Zeta", "zzzz");
  make_file(dir / "\xCE\xA9mega", "");   // Ωmega
  make_file(dir / "\xCF\x89" "a", "");   // ωa: after lower-casing, before Ωmega
  make_file(dir / "\xC4\xB0" "a", "");   // İa: fully lower-cased it is i + U+0307 + a, after "ib"
  make_file(dir / "ib", "");
  // A link that leads to a folder is sorted and flagged as a folder, while one that leads nowhere
  // is listed as a file of size 0 instead of failing the whole listing.
  fs::create_directory_symlink(dir / "A", dir / "linked");
  fs::create_symlink(dir / "nowhere", dir / "dead");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  auto answer = respond(protocol::ListDir{7, dir.str()});
  const auto& reply = reply_of(answer);
  EXPECT_EQ(reply.id, 7u);
  EXPECT_EQ(reply.path, dir.str());
  EXPECT_EQ(reply.parent, dir.path().parent_path().string());
  struct Want {
    std::string name;
    bool is_dir;
    std::uint64_t size;
  };
  // The order is by the bytes of the lower-cased names within the folders and then within the
  // files. Zeta therefore follows pipe as "zeta", and the two names with omega come last because
  // their first byte, CF, is above all ASCII letters.
  const std::vector<Want> want = {
      {"A", true, 0},          {"B", true, 0},    {"linked", true, 0},       {"a.txt", false, 1},
      {"b.txt", false, 2},     {"dead", false, 0}, {"ib", false, 0},         {"\xC4\xB0" "a", false, 0},
      {"pipe", false, 0},      {"Zeta", false, 4}, {"\xCF\x89" "a", false, 0}, {"\xCE\xA9mega", false, 0},
  };
  // This must stop the test on a mismatch, since the loop below indexes both lists by the same
  // positions.
  ASSERT_EQ(reply.entries.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& e = reply.entries[i];
    EXPECT_EQ(e.name, want[i].name) << i;
    EXPECT_EQ(e.path, dir.str() + "/" + want[i].name) << i;
    EXPECT_EQ(e.isDir, want[i].is_dir) << e.name;
    EXPECT_EQ(e.size, want[i].size) << e.name;
  }
}

TEST(ListDir, NamesEqualAfterLowerCasingKeepTheirListingOrder) {
  quarn::test::TempDir dir;
  for (const char* name : {"Readme", "readme", "README", "ReadMe"}) make_file(dir / name, "");
  std::vector<std::string> listed;
  // The order of a directory_iterator is unspecified, so the expected order is read from the
  // folder itself. All four names become "readme", hence only a sort that keeps equal elements in
  // place gives the same sequence.
  for (auto& e : fs::directory_iterator(dir.path())) listed.push_back(e.path().filename().string());
  // The trailing slash in the request must not be doubled in the entries' paths.
  auto answer = respond(protocol::ListDir{1, dir.str() + "/"});
  const auto& reply = reply_of(answer);
  std::vector<std::string> got;
  for (const auto& e : reply.entries) {
    got.push_back(e.name);
    EXPECT_EQ(e.path, dir.str() + "/" + e.name) << "one separator only";
  }
  EXPECT_EQ(got, listed);
}

TEST(ListDir, WhatCannotBeListedIsAnIoError) {
  quarn::test::TempDir dir;
  make_file(dir / "file", "x");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir / "file", "cannot list directory: Not a directory (os error 20)"},
      {"", "cannot list directory: No such file or directory (os error 2)"},
      {dir / "missing", "cannot list directory: No such file or directory (os error 2)"},
  };
  for (const auto& [path, msg] : cases) {
    EXPECT_EQ(error_of(respond(protocol::ListDir{9, path})), (protocol::ErrorReply{9, "io", msg})) << path;
  }
}

TEST(PathText, ParentsAndLastComponents) {
  struct Case {
    std::string path;
    std::optional<std::string> parent, last;
  };
  // A missing result and an empty one differ: "notes" has the parent "", while "/" and "" have
  // none. Repeated and trailing slashes are skipped, so "/home//me" and "/home/me/" both give
  // "/home" and "me". A final ".." is no name, so "a/.." has a parent but no last component.
  const std::vector<Case> cases = {
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"/home", "/", "home"},
      {"/home/me", "/home", "me"},
      {"/home/me/", "/home", "me"},
      {"/home//me", "/home", "me"},
      {"notes", "", "notes"},
      {"src/main.cpp", "src", "main.cpp"},
      {"a/..", "a", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parent_text(c.path), c.parent) << c.path;
    EXPECT_EQ(last_component_text(c.path), c.last) << c.path;
  }
  EXPECT_EQ(join_text("/a/", "x"), "/a/x");
  EXPECT_EQ(join_text("/a", "x"), "/a/x");
}

TEST(StatPath, DescribesWhatThePathLeadsToOrTheLinkItself) {
  quarn::test::TempDir dir;
  make_file(dir / "file.txt", "12345");
  fs::create_directory(dir / "folder");
  fs::create_directory_symlink(dir / "folder", dir / "to-folder");
  fs::create_symlink(dir / "gone", dir / "dangling");
  struct Case {
    std::string path;
    std::string name;
    bool is_dir;
    std::uint64_t size;
  };
  // The name drops a trailing slash, but the path is returned just as it was asked for. The root
  // has no last component, so its name falls back to "/". A dangling link is described as a file
  // of size 0, whereas a path with nothing at all there is an error.
  const std::vector<Case> cases = {
      {dir / "file.txt", "file.txt", false, 5},
      {dir / "folder", "folder", true, 0},
      {dir / "folder/", "folder", true, 0},
      {dir / "to-folder", "to-folder", true, 0},
      {dir / "dangling", "dangling", false, 0},
      {"/", "/", true, 0},
  };
  for (const auto& c : cases) {
    auto answer = respond(protocol::StatPath{3, c.path});
    const auto& reply = reply_of(answer);
    EXPECT_EQ(reply.id, 3u);
    EXPECT_EQ(reply.entry.name, c.name) << c.path;
    EXPECT_EQ(reply.entry.path, c.path);
    EXPECT_EQ(reply.entry.isDir, c.is_dir) << c.path;
    EXPECT_EQ(reply.entry.size, c.size) << c.path;
  }
  // Here the code is "fs", while a failed listing reports "io".
  EXPECT_EQ(error_of(respond(protocol::StatPath{4, dir / "missing"})),
            (protocol::ErrorReply{4, "fs", "cannot stat path: No such file or directory (os error 2)"}));
}

}  // namespace
}  // namespace quarn::daemon::files
