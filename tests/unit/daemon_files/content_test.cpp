// PreviewFile, PullFile, PushFile and WriteFile on real files.
#include <sys/stat.h>

#include <future>

#include "answers.h"
#include "support/temp_dir.h"

namespace quarn::daemon::files {
namespace {

// Runs an operation apart, so that one that blocks on a FIFO fails the test
// instead of hanging it.
template <class F>
auto bounded(F&& f) {
  // The explicit launch policy matters: a deferred task would not start until get(), and wait_for
  // would report deferred instead of ready. The operation therefore gets its own thread and five
  // seconds to finish.
  auto future = std::async(std::launch::async, std::forward<F>(f));
  EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the operation blocked";
  return future.get();
}

TEST(PreviewFile, LimitsTextAndBinary) {
  quarn::test::TempDir dir;
  // The sizes are built from the constant itself, so the files sit exactly at the limit and one
  // byte above it even if the limit changes.
  const std::uint64_t mib2 = PREVIEW_LIMIT;
  make_file(dir / "big", std::string(mib2 + 1, 'a'));
  make_file(dir / "exact", std::string(mib2, 'b'));
  make_file(dir / "eleven", "hello world");
  make_file(dir / "ten", "0123456789");
  make_file(dir / "latin1", "caf\xE9");
  make_file(dir / "nul", std::string("ab\0cd", 5));
  make_file(dir / "empty", "");
  fs::create_symlink(dir / "ten", dir / "link");
  // A max_bytes of 0 means the default limit, as "exact" comes back whole with it. A larger
  // request does not raise that limit: "big" stays too large even when 10'000'000 bytes are asked
  // for. A smaller one lowers it, so with 10 the eleven-byte file is refused and the ten-byte file
  // is returned.
  struct Case {
    std::string name;
    std::uint64_t max_bytes;
    std::string content;
    std::uint64_t size;
    bool too_large, binary;
  };
  // The size is that of the file on disk, not of the returned text. In "latin1" the lone byte E9
  // becomes the three-byte replacement character, so the content is 6 bytes long while size stays
  // 4. A NUL byte marks the file as binary and leaves the content empty.
  const std::vector<Case> cases = {
      {"big", 0, "", mib2 + 1, true, false},
      {"big", 10'000'000, "", mib2 + 1, true, false},
      {"exact", 0, std::string(mib2, 'b'), mib2, false, false},
      {"eleven", 10, "", 11, true, false},
      {"ten", 10, "0123456789", 10, false, false},
      {"link", 10, "0123456789", 10, false, false},
      {"latin1", 0, "caf\xEF\xBF\xBD", 4, false, false},
      {"nul", 0, "", 5, false, true},
      {"empty", 0, "", 0, false, false},
  };
  for (const auto& c : cases) {
    auto answer = respond(protocol::PreviewFile{5, dir / c.name, c.max_bytes});
    const auto& reply = reply_of(answer);
    EXPECT_EQ(reply.id, 5u);
    // Comparing to a bool keeps a failure from printing two strings of megabytes into the test
    // log.
    EXPECT_EQ(reply.content == c.content, true) << c.name << " " << c.max_bytes;
    EXPECT_EQ(reply.size, c.size) << c.name;
    EXPECT_EQ(reply.tooLarge, c.too_large) << c.name << " " << c.max_bytes;
    EXPECT_EQ(reply.binary, c.binary) << c.name;
  }
}

TEST(PreviewFile, WhatCannotBeReadIsAnIoError) {
  quarn::test::TempDir dir;
  fs::create_directory(dir / "folder");
  // Opening a FIFO for reading normally waits for a writer, and /dev/zero has no end, so both must
  // be turned away by file type before a plain read. A folder keeps the system's own error text
  // instead.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir / "missing", "cannot stat file: No such file or directory (os error 2)"},
      {dir / "folder", "cannot read file: Is a directory (os error 21)"},
      {dir / "fifo", "cannot read file: not a regular file"},
      {"/dev/zero", "cannot read file: not a regular file"},
  };
  for (const auto& [path, msg] : cases) {
    auto answer = bounded([&] { return respond(protocol::PreviewFile{6, path, 0}); });
    EXPECT_EQ(error_of(answer), (protocol::ErrorReply{6, "io", msg})) << path;
  }
}

// The end-of-file flag tells whether offset plus returned bytes reaches the file's end, not
// whether the read came up short. 299'900 + 100 is exactly 300'000, so a full chunk still carries
// the flag, while a request for 0 bytes at offset 10 does not.
TEST(PullFile, ChunksAndTheEndOfFileFlag) {
  quarn::test::TempDir dir;
  std::string data;
  // The pattern repeats only after 251 bytes, so data read from a slightly wrong offset does not
  // match.
  for (int i = 0; i < 300000; ++i) data += static_cast<char>(i * 7 % 251);
  make_file(dir / "data", data);
  struct Case {
    std::uint64_t offset;
    std::uint32_t len;
    std::size_t bytes;
    bool eof;
  };
  const std::vector<Case> cases = {
      {0, 1'000'000, protocol::MAX_CHUNK, false},
      {0, 100, 100, false},
      {299'900, 100, 100, true},   // exactly up to the end
      {299'950, 100, 50, true},    // fewer than asked
      {300'000, 0, 0, true},       // nothing asked at the end
      {10, 0, 0, false},
      {400'000, 10, 0, true},      // past the end
  };
  for (const auto& c : cases) {
    auto answer = respond(protocol::PullFile{11, dir / "data", c.offset, c.len});
    const auto& body = reply_of(answer);
    auto view = protocol::parse_pull_file_reply(body);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->id, 11u);
    EXPECT_EQ(view->eof, c.eof) << c.offset << "+" << c.len;
    ASSERT_EQ(view->data.size(), c.bytes) << c.offset << "+" << c.len;
    const std::string got(view->data.begin(), view->data.end());
    // substr throws when its start lies past the end, so the offset 400'000 is clamped to 300'000
    // and yields the expected empty string.
    EXPECT_TRUE(got == data.substr(std::min<std::size_t>(c.offset, data.size()), c.bytes)) << c.offset;
  }
}

// The view's data span points into the caller's string without copying it, so that string must
// live until respond returns. A temporary passed within the same full expression does.
protocol::PushFileView push(std::uint32_t id, std::uint64_t offset, const std::string& path, const std::string& data) {
  return {id, offset, path, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())};
}

// The offset decides what happens to the old contents. A chunk at offset 0 truncates the file
// first, so nothing of "old contents here" is left behind "new", and even an empty chunk at 0
// empties the file. Chunks at other offsets keep what is there.
TEST(PushFile, WritesAtOffsetsAndRefusesOversizedChunks) {
  quarn::test::TempDir dir;
  const std::string path = dir / "up";
  make_file(path, "old contents here");
  ASSERT_EQ(reply_of(respond(push(1, 0, path, "new"))).id, 1u);
  EXPECT_EQ(read_text(path), "new");
  reply_of(respond(push(2, 3, path, "er")));
  EXPECT_EQ(read_text(path), "newer");
  // The file holds 5 bytes, so writing at offset 8 leaves a gap at 5, 6 and 7 that reads as zeros,
  // giving 9 bytes in all.
  reply_of(respond(push(3, 8, path, "!")));
  EXPECT_EQ(read_text(path), std::string("newer\0\0\0!", 9));
  reply_of(respond(push(4, 0, path, "")));
  EXPECT_EQ(read_text(path), "");

  // One byte over the limit is refused before the target is opened, so no file appears. Exactly
  // MAX_CHUNK bytes are accepted.
  const std::string big(protocol::MAX_CHUNK + 1, 'x');
  EXPECT_EQ(error_of(respond(push(5, 0, dir / "big", big))),
            (protocol::ErrorReply{5, "protocol", "chunk exceeds MAX_CHUNK"}));
  EXPECT_FALSE(fs::exists(dir / "big"));
  reply_of(respond(push(6, 0, dir / "max", std::string(protocol::MAX_CHUNK, 'y'))));
  EXPECT_EQ(fs::file_size(dir / "max"), protocol::MAX_CHUNK);
}

// Pull and push report the code "fs", where preview and write use "io" for the same kind of
// failure.
TEST(Transfers, FailuresAreFsErrorsAndNothingBlocks) {
  quarn::test::TempDir dir;
  make_file(dir / "file", "abc");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::string missing = "No such file or directory (os error 2)";
  struct Case {
    bool pull;
    std::string path;
    std::uint64_t offset;
    std::string msg;
  };
  // The offset 18446744073709551615 is all ones in 64 bits, which becomes -1 as a signed file
  // offset, and the seek refuses it. A push at offset 100 does not create a missing file, unlike
  // one at offset 0, and missing parent folders are not created either.
  const std::vector<Case> cases = {
      {true, dir / "missing", 0, "cannot open file: " + missing},
      {true, dir / "folder", 0, "cannot open file: Is a directory (os error 21)"},
      {true, dir / "fifo", 0, "cannot open file: not a regular file"},
      {true, dir / "file", 18446744073709551615ull, "cannot seek file: Invalid argument (os error 22)"},
      {false, dir / "missing", 100, "cannot open file: " + missing},
      {false, dir / "no/such/folder", 0, "cannot open file: " + missing},
      {false, dir / "folder", 0, "cannot open file: Is a directory (os error 21)"},
      {false, dir / "fifo", 0, "cannot open file: not a regular file"},
      {false, dir / "fifo", 5, "cannot open file: not a regular file"},
      {false, dir / "file", 18446744073709551615ull, "cannot seek file: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    auto error = bounded([&] {
      return c.pull ? error_of(respond(protocol::PullFile{12, c.path, c.offset, 10})) : error_of(respond(push(12, c.offset, c.path, "data")));
    });
    EXPECT_EQ(error, (protocol::ErrorReply{12, "fs", c.msg})) << (c.pull ? "pull " : "push ") << c.path;
  }
}

// Overwriting keeps the permissions the file had: 0640 is set beforehand and must still be there
// after the write. The id is 2^32, one more than 32 bits hold, so a narrowing on the way to the
// reply would return 0.
TEST(WriteFile, ReplacesContentsAndEchoesTheWideId) {
  quarn::test::TempDir dir;
  const std::string path = dir / "notes.md";
  make_file(path, "a much longer old text");
  ::chmod(path.c_str(), 0640);
  auto answer = respond(protocol::WriteFile{4294967296ull, path, "short \xE2\x82\xAC"});
  EXPECT_EQ(reply_of(answer).id, 4294967296ull);
  EXPECT_EQ(read_text(path), "short \xE2\x82\xAC");
  EXPECT_EQ(test::mode_of(path), 0640u);
  reply_of(respond(protocol::WriteFile{2, dir / "new.txt", "fresh"}));
  EXPECT_EQ(read_text(dir / "new.txt"), "fresh");

  fs::create_directory(dir / "folder");
  struct Case {
    std::uint64_t id;
    std::string path;
    protocol::ErrorReply want;
  };
  // The error reply's id has only 32 bits. 4294967295 still fits and is returned as it is, while
  // 4294967296 does not and is reported as 0 rather than as some other request's id.
  const std::vector<Case> cases = {
      {4294967296ull, dir / "none/x", {0, "io", "cannot write file: No such file or directory (os error 2)"}},
      {4294967295ull, dir / "none/x", {4294967295u, "io", "cannot write file: No such file or directory (os error 2)"}},
      {8, dir / "folder", {8, "io", "cannot write file: Is a directory (os error 21)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(respond(protocol::WriteFile{c.id, c.path, "x"})), c.want) << c.path;
}

TEST(CurrentDir, IsHomeElseTheCurrentFolder) {
  const char* old = std::getenv("HOME");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("HOME", "/some/home", 1);
  EXPECT_EQ(respond(protocol::CurrentDir{3}).path, "/some/home");
  EXPECT_EQ(respond(protocol::CurrentDir{3}).id, 3u);
  ::unsetenv("HOME");
  EXPECT_EQ(respond(protocol::CurrentDir{0}).path, fs::current_path().string());
  // When HOME was not set at the start, the unsetenv above has already restored that state.
  if (saved) ::setenv("HOME", saved->c_str(), 1);
}

}  // namespace
}  // namespace quarn::daemon::files
