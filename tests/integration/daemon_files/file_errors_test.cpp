// The error replies of the file requests through the real daemon: missing
// paths, wrong kinds, bodies that do not read and permission errors, each
// with its code, message and id, on a connection that goes on serving.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "file_session.h"
#include "protocol/binary_bodies.h"

namespace quarn::test {
namespace {

namespace fs = std::filesystem;

// The JSON is put together by hand, with only the path passed through json_string. Offset 0 and
// length 100 are valid, so the path alone decides the error.
std::string pull_body(std::uint32_t id, const std::string& path) {
  return "{\"id\":" + std::to_string(id) + ",\"path\":" + json_string(path) + ",\"offset\":0,\"len\":100}";
}
std::string preview_body(std::uint32_t id, const std::string& path) {
  return "{\"id\":" + std::to_string(id) + ",\"path\":" + json_string(path) + ",\"maxBytes\":0}";
}
// The id is 64 bits wide here, unlike in the other builders, so that a case can send 4294967296,
// one more than 32 bits hold.
std::string write_body(std::uint64_t id, const std::string& path) {
  return "{\"id\":" + std::to_string(id) + ",\"path\":" + json_string(path) + ",\"contents\":\"x\"}";
}
// A push body is binary, not JSON, so the protocol's own encoder builds it. The size is a
// parameter because one case needs a chunk one byte over MAX_CHUNK.
std::string push_body(std::uint32_t id, std::uint64_t offset, const std::string& path, std::size_t size) {
  std::string data(size, 'p');
  auto body = protocol::encode_push_file(id, offset, path, as_bytes(data));
  return as_string(body);
}

// One request and its whole expected reply. The body is a std::string even for binary requests,
// since it keeps zero bytes.
struct Case {
  FrameTag tag;
  std::string body;
  std::string want;
};

// Sends the cases in order over the one connection of the session, so a case sees whatever the
// earlier ones left on disk. A mismatch is recorded and the rest still run.
void expect_answers(FileSession& s, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // The body is cut to 200 characters in the message, else a failing oversized push would print
    // its whole chunk.
    EXPECT_EQ(shown(s.call(c.tag, c.body)), c.want) << static_cast<int>(c.tag) << " " << c.body.substr(0, 200);
  }
  // Not one of them ended the connection.
  EXPECT_EQ(shown(s.call(FrameTag::CurrentDir, "{\"id\":99}")),
            reply_frame(protocol::CurrentDirReply{99, s.daemon().home().string()}));
}

// The expected texts carry the Linux errno in brackets: 2 is ENOENT, 20 ENOTDIR, 21 EISDIR and 13
// EACCES.
const std::string kMissing = "No such file or directory (os error 2)";
const std::string kIsDir = "Is a directory (os error 21)";
const std::string kNotDir = "Not a directory (os error 20)";
// No errno here: the refusal comes from the kind of the file, not from a failed system call.
const std::string kNotRegular = "not a regular file";
const std::string kDenied = "Permission denied (os error 13)";

TEST(FileErrors, MissingPathsAndWrongKinds) {
  FileSession s;
  ASSERT_TRUE(s.ready()) << s.daemon().stderr_text();
  // Nothing is ever created at `none`. Later cases count on it still being missing after the
  // earlier requests that name it.
  const std::string file = s.path("file"), folder = s.path("folder"), fifo = s.path("fifo"), none = s.path("none");
  std::ofstream(file) << "contents";
  // The inner folder must exist: the copy of the folder into itself then fails with errno 22 for
  // that reason, and not with errno 2 for a missing parent.
  fs::create_directories(folder + "/inner");
  // Nobody opens the other end of this fifo. A plain blocking open would wait for one, so a reply
  // at all shows that the daemon does not get stuck on it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The write with id 4294967296 still runs and fails on the folder, but its reply carries id 0.
  // The push at offset 100 shows that a missing file is not created for a later chunk. In the last
  // case "aGk" has three characters where padded base64 needs four, "aGk=".
  expect_answers(s, {
      {FrameTag::ListDir, path_body(2, file), error_frame(2, "io", "cannot list directory: " + kNotDir)},
      {FrameTag::ListDir, path_body(3, none), error_frame(3, "io", "cannot list directory: " + kMissing)},
      {FrameTag::ListDir, path_body(4, ""), error_frame(4, "io", "cannot list directory: " + kMissing)},
      {FrameTag::StatPath, path_body(5, none), error_frame(5, "fs", "cannot stat path: " + kMissing)},
      {FrameTag::MkdirPath, path_body(6, file + "/sub"), error_frame(6, "fs", "cannot create dir: " + kNotDir)},
      {FrameTag::RemovePath, path_body(7, none), error_frame(7, "fs", "cannot stat path: " + kMissing)},
      {FrameTag::MovePath, pair_body(8, none, s.path("x")), error_frame(8, "fs", "cannot rename: " + kMissing)},
      {FrameTag::CopyPath, pair_body(9, none, s.path("x")), error_frame(9, "fs", "cannot copy: " + kMissing)},
      {FrameTag::CopyPath, pair_body(10, folder, folder + "/inner/copy"),
       error_frame(10, "fs", "cannot copy: Invalid argument (os error 22)")},
      {FrameTag::CopyPath, pair_body(11, fifo, s.path("fifo-copy")), error_frame(11, "fs", "cannot copy: " + kNotRegular)},
      {FrameTag::PullFile, pull_body(12, none), error_frame(12, "fs", "cannot open file: " + kMissing)},
      {FrameTag::PullFile, pull_body(13, folder), error_frame(13, "fs", "cannot open file: " + kIsDir)},
      {FrameTag::PullFile, pull_body(14, fifo), error_frame(14, "fs", "cannot open file: " + kNotRegular)},
      {FrameTag::PreviewFile, preview_body(15, none), error_frame(15, "io", "cannot stat file: " + kMissing)},
      {FrameTag::PreviewFile, preview_body(16, folder), error_frame(16, "io", "cannot read file: " + kIsDir)},
      {FrameTag::PreviewFile, preview_body(17, fifo), error_frame(17, "io", "cannot read file: " + kNotRegular)},
      {FrameTag::PreviewFile, preview_body(18, "/dev/zero"), error_frame(18, "io", "cannot read file: " + kNotRegular)},
      {FrameTag::WriteFile, write_body(19, none + "/x"), error_frame(19, "io", "cannot write file: " + kMissing)},
      {FrameTag::WriteFile, write_body(4294967296ull, folder), error_frame(0, "io", "cannot write file: " + kIsDir)},
      {FrameTag::WriteFile, write_body(20, fifo), error_frame(20, "io", "cannot write file: " + kNotRegular)},
      {FrameTag::PushFile, push_body(21, 100, none, 4), error_frame(21, "fs", "cannot open file: " + kMissing)},
      {FrameTag::PushFile, push_body(22, 0, folder, 4), error_frame(22, "fs", "cannot open file: " + kIsDir)},
      {FrameTag::PushFile, push_body(23, 0, fifo, 4), error_frame(23, "fs", "cannot open file: " + kNotRegular)},
      {FrameTag::PushFile, push_body(24, 0, s.path("big"), protocol::MAX_CHUNK + 1),
       error_frame(24, "protocol", "chunk exceeds MAX_CHUNK")},
      {FrameTag::WriteTempFile, "{\"id\":25,\"dataB64\":\"aGk\",\"ext\":\"png\"}",
       error_frame(25, "decode", "base64 decode failed: Invalid padding")},
  });
  // The oversized chunk was refused before its target was created.
  EXPECT_FALSE(fs::exists(s.path("big")));
  // The refused copy left no partial folder behind.
  EXPECT_FALSE(fs::exists(folder + "/inner/copy"));
}

// A body is read whole or not at all: even where a valid id stands in it, as in {"id":2} without a
// path, the reply has id 0.
TEST(FileErrors, BodiesThatDoNotReadAreAnsweredWithIdZero) {
  FileSession s;
  ASSERT_TRUE(s.ready()) << s.daemon().stderr_text();
  // Among the faults are a repeated key, a length of 4294967296, which is one past 32 bits, and a
  // fraction for a whole number. The first push has six bytes, too few for a 32-bit id and a
  // 64-bit offset, which take twelve; its length is given because the literal holds zero bytes. In
  // the second push the literal is split before "abcd", as those letters are hex digits and would
  // join the last \xff escape.
  expect_answers(s, {
      {FrameTag::ListDir, "{\"id\":2}", error_frame(0, "protocol", "bad ListDir")},
      {FrameTag::ListDir, "[2]", error_frame(0, "protocol", "bad ListDir")},
      {FrameTag::StatPath, "not json", error_frame(0, "protocol", "bad StatPath")},
      {FrameTag::MkdirPath, "{\"id\":-1,\"path\":\"/\"}", error_frame(0, "protocol", "bad MkdirPath")},
      {FrameTag::RemovePath, "{\"id\":3}", error_frame(0, "protocol", "bad RemovePath")},
      {FrameTag::MovePath, "{\"id\":4,\"src\":\"a\",\"src\":\"b\",\"dst\":\"c\"}", error_frame(0, "protocol", "bad MovePath")},
      {FrameTag::CopyPath, "{\"id\":5,\"src\":\"a\"}", error_frame(0, "protocol", "bad CopyPath")},
      {FrameTag::PullFile, "{\"id\":6,\"path\":\"a\",\"offset\":0,\"len\":4294967296}", error_frame(0, "protocol", "bad PullFile")},
      {FrameTag::PreviewFile, "{\"id\":7,\"path\":\"a\",\"maxBytes\":1.5}", error_frame(0, "protocol", "bad PreviewFile")},
      {FrameTag::WriteFile, "{\"id\":8,\"path\":\"a\"}", error_frame(0, "protocol", "bad WriteFile")},
      {FrameTag::WriteTempFile, "{\"id\":9,\"dataB64\":\"\"}", error_frame(0, "protocol", "bad WriteTempFile")},
      {FrameTag::PushFile, std::string("\x00\x00\x00\x0a\x00\x00", 6), error_frame(0, "protocol", "bad PushFile")},
      {FrameTag::PushFile, std::string(12, '\0') + "\xff\xff\xff\xff" "abcd", error_frame(0, "protocol", "bad PushFile")},
  });
}

TEST(FileErrors, PermissionErrors) {
  FileSession s;
  ASSERT_TRUE(s.ready()) << s.daemon().stderr_text();
  // Permission bits do not bind root, so the expected denials below would not come.
  if (::geteuid() == 0) {
    // Root passes every permission bit, so only what the kernel refuses
    // even to root is tried here: procfs entries cannot be removed.
    expect_answers(s, {
        {FrameTag::RemovePath, path_body(2, "/proc/version"),
         error_frame(2, "fs", "cannot delete: Operation not permitted (os error 1)")},
    });
    // GTEST_SKIP returns from the test, so it stands after the root case, whose failures still
    // count.
    GTEST_SKIP() << "running as root: the permission-bit cases are skipped, root is not bound by them";
  }
  // Mode 0 on `locked` bars even a stat of what is inside. Mode 0500 on `ro` allows listing and
  // reaching its entries but not adding, renaming or removing them.
  const std::string locked = s.path("locked"), ro = s.path("ro"), file = s.path("plain");
  fs::create_directory(locked);
  // The folders are filled before their modes change, since afterwards this user could not create
  // files in them either.
  std::ofstream(locked + "/inside") << "x";
  fs::create_directory(ro);
  std::ofstream(ro + "/kept") << "x";
  std::ofstream(file) << "x";
  ::chmod(locked.c_str(), 0);
  ::chmod(ro.c_str(), 0500);
  // The step named in each message follows from the modes: removing ro/kept gets past the stat and
  // fails at the delete, while previewing locked/inside already fails at the stat. The plain file
  // is readable, so its copy is denied by the destination. The modes are restored afterwards, as
  // the folders could not be emptied without write permission.
  expect_answers(s, {
      {FrameTag::ListDir, path_body(2, locked), error_frame(2, "io", "cannot list directory: " + kDenied)},
      {FrameTag::StatPath, path_body(3, locked + "/inside"), error_frame(3, "fs", "cannot stat path: " + kDenied)},
      {FrameTag::PullFile, pull_body(4, locked + "/inside"), error_frame(4, "fs", "cannot open file: " + kDenied)},
      {FrameTag::PreviewFile, preview_body(5, locked + "/inside"), error_frame(5, "io", "cannot stat file: " + kDenied)},
      {FrameTag::MkdirPath, path_body(6, ro + "/new"), error_frame(6, "fs", "cannot create dir: " + kDenied)},
      {FrameTag::RemovePath, path_body(7, ro + "/kept"), error_frame(7, "fs", "cannot delete: " + kDenied)},
      {FrameTag::WriteFile, write_body(8, ro + "/new"), error_frame(8, "io", "cannot write file: " + kDenied)},
      {FrameTag::PushFile, push_body(9, 0, ro + "/new", 3), error_frame(9, "fs", "cannot open file: " + kDenied)},
      {FrameTag::MovePath, pair_body(10, ro + "/kept", s.path("moved")), error_frame(10, "fs", "cannot rename: " + kDenied)},
      {FrameTag::CopyPath, pair_body(11, file, ro + "/copy"), error_frame(11, "fs", "cannot copy: " + kDenied)},
  });
  ::chmod(locked.c_str(), 0700);
  ::chmod(ro.c_str(), 0700);
}

}  // namespace
}  // namespace quarn::test
