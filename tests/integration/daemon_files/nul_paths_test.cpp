// A path holding a NUL byte names nothing: the system would read it cut at
// the NUL, as another path. Every file request refuses it in its own error
// form, and nothing on disk changes.
#include <fstream>

#include "file_session.h"
#include "protocol/binary_bodies.h"

namespace quarn::test {
namespace {

namespace fs = std::filesystem;

const std::string kInvalid = "Invalid argument (os error 22)";


// Every file and folder under `root` with its contents, to see that nothing
// was touched.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    out[e.path().string()] = e.is_directory() ? "<dir>" : read_text(e.path());
  }
  return out;
}

TEST(NulPaths, EveryFileRequestRefusesThemAndTouchesNothing) {
  FileSession s;
  ASSERT_TRUE(s.ready()) << s.daemon().stderr_text();
  const std::string victim = s.path("victim"), file = s.path("file.txt");
  fs::create_directories(victim + "/inner");
  make_file(victim + "/inner/kept", "kept");
  make_file(file, "original");
  // Each path below, cut at its NUL, names one of the things above.
  const std::string nul_dir = victim + std::string("\0/x", 3);
  const std::string nul_file = file + std::string("\0/x", 3);
  const std::string nul_new = s.path("fresh") + std::string("\0/x", 3);
  const auto before = snapshot(s.work().path());

  struct Case {
    FrameTag tag;
    std::string body;
    std::string want;
  };
  const std::vector<Case> cases = {
      {FrameTag::ListDir, path_body(2, nul_dir), error_frame(2, "io", "cannot list directory: " + kInvalid)},
      {FrameTag::StatPath, path_body(3, nul_dir), error_frame(3, "fs", "cannot stat path: " + kInvalid)},
      {FrameTag::MkdirPath, path_body(4, nul_new), error_frame(4, "fs", "cannot create dir: " + kInvalid)},
      {FrameTag::RemovePath, path_body(5, nul_dir), error_frame(5, "fs", "cannot stat path: " + kInvalid)},
      {FrameTag::MovePath, pair_body(6, nul_dir, s.path("moved")), error_frame(6, "fs", "cannot rename: " + kInvalid)},
      {FrameTag::MovePath, pair_body(7, file, nul_new), error_frame(7, "fs", "cannot rename: " + kInvalid)},
      {FrameTag::CopyPath, pair_body(8, nul_dir, s.path("copy")), error_frame(8, "fs", "cannot copy: " + kInvalid)},
      {FrameTag::CopyPath, pair_body(9, victim, nul_new), error_frame(9, "fs", "cannot copy: " + kInvalid)},
      {FrameTag::PullFile, path_body(10, nul_file, ",\"offset\":0,\"len\":100"),
       error_frame(10, "fs", "cannot open file: " + kInvalid)},
      {FrameTag::PreviewFile, path_body(11, nul_file, ",\"maxBytes\":0"),
       error_frame(11, "io", "cannot stat file: " + kInvalid)},
      {FrameTag::WriteFile, path_body(12, nul_file, ",\"contents\":\"overwritten\""),
       error_frame(12, "io", "cannot write file: " + kInvalid)},
      {FrameTag::PushFile, as_string(protocol::encode_push_file(13, 0, nul_file, as_bytes("overwritten"))),
       error_frame(13, "fs", "cannot open file: " + kInvalid)},
      {FrameTag::PushFile, as_string(protocol::encode_push_file(14, 2, nul_file, as_bytes("xx"))),
       error_frame(14, "fs", "cannot open file: " + kInvalid)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(s.call(c.tag, c.body)), c.want) << static_cast<int>(c.tag) << " " << c.body.substr(0, 200);
  }
  EXPECT_EQ(snapshot(s.work().path()), before);
  // The connection serves on.
  EXPECT_EQ(shown(s.call(FrameTag::StatPath, path_body(20, file))),
            reply_frame(protocol::StatPathReply{20, {"file.txt", file, false, 8}}));
}

}  // namespace
}  // namespace quarn::test
