// WriteTempFile: pasted files in the private temporary folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "answers.h"
#include "common/base64.h"
#include "support/temp_dir.h"

namespace quarn::daemon::files {
namespace {

// Gives each paste test its own TMPDIR, so the daemon's private folder starts out missing and real
// pastes are untouched. SetUp must run before the first request, because it redirects the variable
// and works out the folder's expected name from the effective user id. The tests then send Base64
// through respond and look at the files on disk. TearDown puts the variable back, or removes it if
// it was not set before.
class PasteFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", tmp_.str().c_str(), 1);
    folder_ = tmp_ / ("quarn-" + std::to_string(::geteuid()));
  }
  void TearDown() override {
    if (saved_) ::setenv("TMPDIR", saved_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  quarn::test::TempDir tmp_;
  std::string folder_;
  std::optional<std::string> saved_;
};

TEST_F(PasteFiles, AreWrittenPrivateWithACleanExtension) {
  // The explicit length 13 keeps the bytes after the embedded NUL, which a plain literal would cut
  // off.
  const std::string bytes("\x89PNG\r\n\x1a\n\0data", 13);
  // Only ASCII letters and digits remain, lower-cased and cut to 8 characters: "image/svg+xml"
  // becomes "imagesvgxml" and then "imagesvg". If nothing remains, as with "...", the extension is
  // png.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".JPEG", "jpeg"}, {"image/svg+xml", "imagesvg"}, {"", "png"}, {"...", "png"},
      {"abcdefghijkl", "abcdefgh"}, {"g\xC3\xA9if", "gif"},
  };
  const std::regex pattern("quarn-paste-" + std::to_string(::getpid()) + "-([0-9]+)\\.([a-z0-9]+)");
  std::set<std::string> numbers;
  for (const auto& [ext, want] : cases) {
    auto answer = respond(protocol::WriteTempFile{21, base64_encode(bytes), ext});
    const auto& reply = reply_of(answer);
    EXPECT_EQ(reply.id, 21u);
    const fs::path path = reply.path;
    EXPECT_EQ(path.parent_path().string(), folder_);
    std::smatch m;
    const std::string name = path.filename().string();
    ASSERT_TRUE(std::regex_match(name, m, pattern)) << name;
    EXPECT_EQ(m[2].str(), want) << ext;
    numbers.insert(m[1].str());
    EXPECT_EQ(read_text(reply.path), bytes);
    EXPECT_EQ(test::mode_of(reply.path), 0600u);
  }
  EXPECT_EQ(numbers.size(), cases.size()) << "every paste gets its own number";
  EXPECT_EQ(test::mode_of(folder_), 0700u);
}

TEST_F(PasteFiles, BadBase64IsADecodeErrorAndWritesNothing) {
  EXPECT_EQ(error_of(respond(protocol::WriteTempFile{22, "aGk", "png"})),
            (protocol::ErrorReply{22, "decode", "base64 decode failed: Invalid padding"}));
  EXPECT_EQ(error_of(respond(protocol::WriteTempFile{23, "a b=", "png"})),
            (protocol::ErrorReply{23, "decode", "base64 decode failed: Invalid symbol 32, offset 1."}));
  // The folder may be absent or empty after a failed decode. What matters is that no file was left
  // in it.
  EXPECT_FALSE(fs::exists(folder_) && !fs::is_empty(folder_));
}

TEST_F(PasteFiles, AnInsecureFolderIsRefused) {
  fs::create_directory(folder_);
  ::chmod(folder_.c_str(), 0777);
  auto error = error_of(respond(protocol::WriteTempFile{24, "aGk=", "png"}));
  EXPECT_EQ(error.code, "io");
  EXPECT_EQ(error.msg.rfind("temp write failed: ", 0), 0u) << error.msg;
  // The refusal must come before a file is created, not after.
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(PasteFiles, OnlyTheNewestTwentyOfOurOwnRemain) {
  fs::create_directory(folder_);
  ::chmod(folder_.c_str(), 0700);
  // 25 older pastes, the first ones oldest.
  for (int i = 0; i < 25; ++i) {
    const std::string path = folder_ + "/quarn-paste-1-" + std::to_string(i) + ".png";
    make_file(path, "old");
    // Set times make the age order certain, as files made in quick succession could share a
    // timestamp. File i gets 1000 + i seconds, so 0 is the oldest.
    timespec times[2] = {{1000 + i, 0}, {1000 + i, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  make_file(tmp_ / "victim", "keep");
  fs::create_symlink(tmp_ / "victim", folder_ + "/quarn-paste-0-link.png");  // oldest-looking, not ours to prune
  make_file(folder_ + "/unrelated.png", "keep");

  auto answer = respond(protocol::WriteTempFile{25, "aGk=", "png"});
  const auto& reply = reply_of(answer);
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(folder_)) left.insert(e.path().filename().string());
  // The new paste counts toward the twenty, leaving room for 19 of the 25 older ones: 6 to 24 stay
  // and 0 to 5 go. The link and the unrelated file remain in addition and use up no places. The
  // older names carry another process number, so pruning is not limited to the current process's
  // pastes.
  std::set<std::string> want = {fs::path(reply.path).filename().string(), "quarn-paste-0-link.png", "unrelated.png"};
  for (int i = 6; i < 25; ++i) want.insert("quarn-paste-1-" + std::to_string(i) + ".png");
  EXPECT_EQ(left, want);
  EXPECT_EQ(read_text(tmp_ / "victim"), "keep");
}

}  // namespace
}  // namespace quarn::daemon::files
