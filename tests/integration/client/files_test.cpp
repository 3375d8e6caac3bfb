// Every file request against the real daemon, with its reply and its error
// text, and a file moved in chunks both ways.

#include <gtest/gtest.h>

#include <fstream>

#include "local_node.h"
#include "protocol/binary_bodies.h"

namespace quarn::test {
namespace {

using client::DaemonClient;

// Flattens a record to one comparable string: a folder gets a slash after its name, then comes the
// size, so a 6-byte file reads "a.txt:6" and the folder reads "sub/:0".
std::string entry(const protocol::FsEntryInfo& e) {
  return e.name + (e.isDir ? "/" : "") + ":" + std::to_string(e.size);
}

// The cases form one script over a shared folder, each building on what earlier ones left behind,
// so reordering, dropping or inserting a case can change later results.
TEST_F(LocalNode, FileRequestsAnswerWithTheirRecordsOrTheirErrorTexts) {
  auto made = connect();
  ASSERT_TRUE(made.ok()) << made.error();
  // A plain reference into the client that made holds; the case lambdas capture it, so made has to
  // outlive the table.
  DaemonClient& c = **made;
  const std::string root = files();
  struct Case {
    const char* name;
    std::function<std::string()> call;
    std::string result;
  };
  // Folds success and failure into one string, so that a case can expect an exact error text as
  // easily as "ok".
  auto status = [](const Status& s) { return s ? std::string("ok") : "error: " + s.error(); };
  const std::vector<Case> cases = {
      {"mkdir", [&] { return status(c.mkdir_path(files("dir/sub"))); }, "ok"},
      {"write", [&] { return status(c.write_file(files("dir/a.txt"), "alpha\n")); }, "ok"},
      {"stat file", [&] {
         auto r = c.stat_path(files("dir/a.txt"));
         return r ? entry(*r) + " " + r->path : "error: " + r.error();
       },
       "a.txt:6 " + files("dir/a.txt")},
      {"preview", [&] {
         auto r = c.preview_file(files("dir/a.txt"), 100);
         return r ? r->content + std::to_string(r->size) + (r->tooLarge ? " large" : "") : "error: " + r.error();
       },
       "alpha\n6"},
      {"preview over the limit", [&] {
         // The limit of 3 is below the file's 6 bytes: the content comes back empty, not cut to
         // "alp", and the flag is set.
         auto r = c.preview_file(files("dir/a.txt"), 3);
         return r ? "[" + r->content + "]" + (r->tooLarge ? " large" : "") : "error: " + r.error();
       },
       "[] large"},
      {"copy", [&] { return status(c.copy_path(files("dir/a.txt"), files("dir/b.txt"))); }, "ok"},
      {"move", [&] { return status(c.move_path(files("dir/b.txt"), files("dir/sub/c.txt"))); }, "ok"},
      {"list", [&] {
         // The copy b.txt was moved into sub by now, so just two entries remain, with the folder
         // ahead of the file although "a.txt" sorts before "sub".
         auto r = c.list_dir(files("dir"));
         if (!r) return "error: " + r.error();
         std::string all = r->path + " parent=" + r->parent.value_or("-");
         for (const auto& e : r->entries) all += " " + entry(e);
         return all;
       },
       files("dir") + " parent=" + files("").substr(0, files("").size() - 1) + " sub/:0 a.txt:6"},
      {"remove", [&] { return status(c.remove_path(files("dir/sub"))); }, "ok"},
      {"list a missing folder", [&] {
         auto r = c.list_dir(files("none"));
         return r ? std::string("listed") : "error: " + r.error();
       },
       "error: io: cannot list directory: No such file or directory (os error 2)"},
      {"stat a missing path", [&] {
         auto r = c.stat_path(files("none"));
         return r ? std::string("found") : "error: " + r.error();
       },
       "error: fs: cannot stat path: No such file or directory (os error 2)"},
      {"copy into itself", [&] { return status(c.copy_path(files("dir"), files("dir/inner"))); },
       "error: fs: cannot copy: Invalid argument (os error 22)"},
      {"pull a missing file", [&] {
         auto r = c.pull_file(files("none"), 0, 10);
         return r ? std::string("pulled") : "error: " + r.error();
       },
       "error: fs: cannot open file: No such file or directory (os error 2)"},
  };
  // EXPECT lets the remaining cases run after a mismatch; the first failing name is the one to
  // look at, since later ones may only follow from it.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.call(), k.result);
  }
  auto home = c.request_current_dir();
  ASSERT_TRUE(home.ok()) << home.error();
  EXPECT_EQ(*home, root_.str() + "/home");
}

TEST_F(LocalNode, AFileTravelsInChunksBothWays) {
  auto made = connect();
  ASSERT_TRUE(made.ok()) << made.error();
  DaemonClient& c = **made;
  // Two full chunks and a short one of 1234 bytes, so the last push is not a whole chunk.
  protocol::Bytes original(2 * protocol::MAX_CHUNK + 1234);
  // The cast keeps the low eight bits, giving 0, 221, 187 and so on; neighbouring bytes differ, so
  // data landing at a shifted offset shows in the comparison.
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  const std::string target = files("big.bin");

  for (std::size_t at = 0; at < original.size(); at += protocol::MAX_CHUNK) {
    std::size_t n = std::min(protocol::MAX_CHUNK, original.size() - at);
    auto pushed = c.push_file(target, at, std::span(original).subspan(at, n));
    ASSERT_TRUE(pushed.ok()) << pushed.error();
  }
  protocol::Bytes back;
  // Each pull starts at the number of bytes already received, so a short reply leaves no gap. The
  // cap ends the loop even if eof never comes.
  for (int guard = 0; guard < 10; ++guard) {
    auto chunk = c.pull_file(target, back.size(), static_cast<std::uint32_t>(protocol::MAX_CHUNK));
    ASSERT_TRUE(chunk.ok()) << chunk.error();
    back.insert(back.end(), chunk->data.begin(), chunk->data.end());
    if (chunk->eof) break;
  }
  EXPECT_EQ(back, original);

  // One byte over the limit, the smallest size that must be refused.
  protocol::Bytes too_big(protocol::MAX_CHUNK + 1, 1);
  auto refused = c.push_file(target, 0, too_big);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "protocol: chunk exceeds MAX_CHUNK");
}

TEST_F(LocalNode, APastedFileLandsOnTheNode) {
  auto made = connect();
  ASSERT_TRUE(made.ok()) << made.error();
  // The text is base64 for "hello", and the extension is passed without its dot.
  auto path = (*made)->write_temp_file("aGVsbG8=", "png");
  ASSERT_TRUE(path.ok()) << path.error();
  std::ifstream in(*path, std::ios::binary);
  std::string contents((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(contents, "hello");
  EXPECT_EQ(std::filesystem::path(*path).extension(), ".png");
  std::filesystem::remove(*path);
  auto bad = (*made)->write_temp_file("***", "png");
  ASSERT_FALSE(bad.ok());
  // Just the start of the message is compared; the decoder's own detail after it may vary.
  EXPECT_EQ(bad.error().rfind("decode: base64 decode failed: ", 0), 0u) << bad.error();
}

}  // namespace
}  // namespace quarn::test
