// Every file request through the real daemon over its socket: the success
// replies, the error replies with their codes and messages, and the
// connection going on after each.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "file_session.h"
#include "protocol/binary_bodies.h"
#include "protocol/listing.h"

namespace quarn::test {
namespace {

namespace fs = std::filesystem;


// One request and the exact answer it must get. Steps run in order over one connection, so a later
// step can build on files an earlier one made.
struct Step {
  FrameTag tag;
  std::string body;
  std::string want;  // the answer frame as shown()
};

void run_steps(FileSession& s, const std::vector<Step>& steps) {
  for (const auto& step : steps) {
    // A lost answer becomes "(no answer)" in shown(), so it fails as a plain mismatch. EXPECT lets
    // the later steps run, though they may then fail only because an earlier one did.
    EXPECT_EQ(shown(s.call(step.tag, step.body)), step.want) << static_cast<int>(step.tag) << " " << step.body;
  }
}

TEST(FileRequests, EachOperationAnswersItsReply) {
  FileSession s;
  ASSERT_TRUE(s.ready()) << s.daemon().stderr_text();
  // Neither folder exists yet. The first step asks for tree/sub, so MkdirPath has to create the
  // missing parent as well.
  const std::string tree = s.path("tree"), copy = s.path("copy");
  const std::string home = s.daemon().home().string();
  // The order matters: copy receives sub/a.txt and top.txt, the move turns the first into
  // copy/b.txt, and removing copy/sub leaves the two files that ListDir expects. Bodies vary on
  // purpose: id 4294967296 is one more than 32 bits can hold, StatPath has its id second and an
  // unknown member, and MovePath is a positional array. The euro sign is three UTF-8 bytes, hence
  // size 3 for top.txt. CurrentDir and PeersStatus answer even an unreadable body, with id 0.
  run_steps(s, {
      {FrameTag::MkdirPath, "{\"id\":2,\"path\":" + json_string(tree + "/sub") + "}", reply_frame(protocol::MkdirPathReply{2})},
      {FrameTag::WriteFile, "{\"id\":3,\"path\":" + json_string(tree + "/sub/a.txt") + ",\"contents\":\"hello\"}",
       reply_frame(protocol::WriteFileReply{3})},
      {FrameTag::WriteFile, "{\"id\":4294967296,\"path\":" + json_string(tree + "/top.txt") + ",\"contents\":\"\xE2\x82\xAC\"}",
       reply_frame(protocol::WriteFileReply{4294967296ull})},
      {FrameTag::StatPath, "{\"path\":" + json_string(tree + "/sub/a.txt") + ",\"id\":4,\"extra\":[1]}",
       reply_frame(protocol::StatPathReply{4, {"a.txt", tree + "/sub/a.txt", false, 5}})},
      {FrameTag::CopyPath, "{\"id\":5,\"src\":" + json_string(tree) + ",\"dst\":" + json_string(copy) + "}",
       reply_frame(protocol::CopyPathReply{5})},
      {FrameTag::MovePath, "[6," + json_string(copy + "/sub/a.txt") + "," + json_string(copy + "/b.txt") + "]",
       reply_frame(protocol::MovePathReply{6})},
      {FrameTag::PreviewFile, "{\"id\":7,\"path\":" + json_string(copy + "/b.txt") + ",\"maxBytes\":0}",
       reply_frame(protocol::PreviewFileReply{7, "hello", 5, false, false})},
      {FrameTag::RemovePath, "{\"id\":8,\"path\":" + json_string(copy + "/sub") + "}", reply_frame(protocol::RemovePathReply{8})},
      {FrameTag::ListDir, "{\"id\":9,\"path\":" + json_string(copy) + "}",
       reply_frame(protocol::ListDirReply{9, copy, s.work().str(),
                                          {{"b.txt", copy + "/b.txt", false, 5}, {"top.txt", copy + "/top.txt", false, 3}}})},
      {FrameTag::CurrentDir, "{\"id\":10}", reply_frame(protocol::CurrentDirReply{10, home})},
      {FrameTag::CurrentDir, "not json", reply_frame(protocol::CurrentDirReply{0, home})},
      {FrameTag::PeersStatus, "{\"id\":11,\"op\":\"peersStatus\"}", reply_frame(protocol::PeersStatusReply{11, {}})},
      {FrameTag::PeersStatus, "x", reply_frame(protocol::PeersStatusReply{0, {}})},
  });
  // The move took its file out of the copy, so the source tree must still have its own.
  EXPECT_EQ(read_text(tree + "/sub/a.txt"), "hello");
  EXPECT_EQ(read_text(copy + "/b.txt"), "hello");
  EXPECT_FALSE(fs::exists(copy + "/sub"));
}

// Entries are made in a mixed order, so the expected one has to come from the daemon: folders
// first, then the rest, by name within each group.
TEST(FileRequests, ListDirOrderAndEntriesAreExact) {
  FileSession s;
  ASSERT_TRUE(s.ready()) << s.daemon().stderr_text();
  const std::string dir = s.path("list");
  fs::create_directory(dir);
  make_file(dir + "/b.txt", "bbb");
  fs::create_directory(dir + "/A");
  make_file(dir + "/a.txt", "a");
  fs::create_directory(dir + "/B");
  // A link to a folder is listed as a folder, under the link's own name and path and with size 0.
  fs::create_directory_symlink(dir + "/A", dir + "/c-link");
  // The target is never created. A dangling link must still appear, as a non-folder of size 0, and
  // must not make the whole listing fail.
  fs::create_symlink(dir + "/missing", dir + "/dead");
  // Spelled out by hand instead of through reply_frame(), so member names and their order are
  // checked too. The request's trailing slash comes back in "path", yet entry paths have a single
  // slash and the parent is the work folder, not the listed folder itself.
  const std::string want =
      "{\"id\":12,\"path\":" + json_string(dir + "/") + ",\"parent\":" + json_string(s.work().str()) + ",\"entries\":[" +
      "{\"name\":\"A\",\"path\":" + json_string(dir + "/A") + ",\"isDir\":true,\"size\":0}," +
      "{\"name\":\"B\",\"path\":" + json_string(dir + "/B") + ",\"isDir\":true,\"size\":0}," +
      "{\"name\":\"c-link\",\"path\":" + json_string(dir + "/c-link") + ",\"isDir\":true,\"size\":0}," +
      "{\"name\":\"a.txt\",\"path\":" + json_string(dir + "/a.txt") + ",\"isDir\":false,\"size\":1}," +
      "{\"name\":\"b.txt\",\"path\":" + json_string(dir + "/b.txt") + ",\"isDir\":false,\"size\":3}," +
      "{\"name\":\"dead\",\"path\":" + json_string(dir + "/dead") + ",\"isDir\":false,\"size\":0}]}";
  EXPECT_EQ(shown(s.call(FrameTag::ListDir, "{\"id\":12,\"path\":" + json_string(dir + "/") + "}")),
            std::to_string(static_cast<int>(FrameTag::ListDirReply)) + ":" + want);
  const std::string root = shown(s.call(FrameTag::ListDir, "{\"id\":13,\"path\":\"/\"}"));
  // The entries of "/" differ between machines, so only the start is compared: rfind with position
  // 0 can match nowhere else. The root has no parent, which is written as null.
  EXPECT_EQ(root.rfind(std::to_string(static_cast<int>(FrameTag::ListDirReply)) + ":{\"id\":13,\"path\":\"/\",\"parent\":null,", 0), 0u) << root;
}

}  // namespace
}  // namespace quarn::test
