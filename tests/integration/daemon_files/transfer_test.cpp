// Chunked pull and push of a file of several MAX_CHUNKs, pasted files and
// a failed save, through the real daemon.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <random>
#include <set>

#include "common/base64.h"
#include "file_session.h"
#include "protocol/binary_bodies.h"

namespace quarn::test {
namespace {

namespace fs = std::filesystem;
using protocol::MAX_CHUNK;

// Pushes a file piece by piece, checks it on disk, then pulls it back by offset. The size must not
// be a multiple of MAX_CHUNK, because the length expected of the last pull is the remainder, which
// would then be 0.
TEST(Transfers, ChunkedPushAndPullArriveByteIdentical) {
  FileSession s;
  ASSERT_TRUE(s.ready()) << s.daemon().stderr_text();
  // The fixed seed gives the same bytes on every run, and random content makes a swapped, repeated
  // or shifted chunk show up.
  std::mt19937 random(7);
  std::string data(5 * MAX_CHUNK + 12345, '\0');
  for (auto& c : data) c = static_cast<char>(random());
  const std::string path = s.path("upload.bin");

  std::uint32_t id = 2;
  for (std::size_t offset = 0; offset < data.size(); offset += MAX_CHUNK, ++id) {
    // substr stops at the end of the data, so the final chunk is simply shorter.
    auto chunk = std::string_view(data).substr(offset, MAX_CHUNK);
    auto body = protocol::encode_push_file(id, offset, path, as_bytes(chunk));
    ASSERT_EQ(shown(s.call(FrameTag::PushFile, as_string(body))), reply_frame(protocol::PushFileReply{id}));
  }
  // Compared inside ASSERT_TRUE so that a failure does not print the whole binary content.
  ASSERT_TRUE(read_text(path) == data) << "the pushed file differs";

  std::string pulled;
  for (bool eof = false; !eof; ++id) {
    // Each pull starts where the received bytes end. The requested length is larger than the
    // daemon grants, so a full reply is expected to hold exactly MAX_CHUNK bytes.
    auto frame = s.call(FrameTag::PullFile, "{\"id\":" + std::to_string(id) + ",\"path\":" + json::write(path) +
                                                ",\"offset\":" + std::to_string(pulled.size()) + ",\"len\":1000000}");
    ASSERT_TRUE(frame && frame->tag == FrameTag::PullFileReply) << shown(frame).substr(0, 200);
    auto reply = protocol::parse_pull_file_reply(frame->payload);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, id);
    const bool last = pulled.size() + reply->data.size() == data.size();
    EXPECT_EQ(reply->data.size(), last ? data.size() % MAX_CHUNK : MAX_CHUNK);
    // The end must be flagged together with the last bytes, neither earlier nor in an extra empty
    // reply.
    EXPECT_EQ(reply->eof, last);
    pulled += as_string(reply->data);
    eof = reply->eof;
    // Stops the loop if replies keep bringing data past the file's length without an end flag.
    ASSERT_LE(pulled.size(), data.size());
  }
  EXPECT_TRUE(pulled == data) << "the pulled file differs";
}

TEST(Transfers, PastedFilesArePrivateAndPrunedToTwenty) {
  FileSession s;
  ASSERT_TRUE(s.ready()) << s.daemon().stderr_text();
  // The daemon's TMPDIR is work/tmp, and its paste folder there is named by effective user id. It
  // is made beforehand, open to its owner only, so that old pastes are waiting at the first
  // request.
  const std::string folder = s.path("tmp/quarn-" + std::to_string(::geteuid()));
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  for (int i = 0; i < 25; ++i) {
    const std::string old = folder + "/quarn-paste-1-" + std::to_string(i) + ".png";
    std::ofstream(old) << "old";
    // Access and modification times are set by hand, so age follows i and not the speed of this
    // loop: file 0 is the oldest, file 24 the newest.
    timespec times[2] = {{100 + i, 0}, {100 + i, 0}};
    ::utimensat(AT_FDCWD, old.c_str(), times, 0);
  }
  // The explicit length keeps the bytes after the embedded NUL, which would otherwise end the
  // string.
  const std::string bytes("\x89PNG\0\x01\x02", 7);
  // The name holds the daemon's pid and a counter starting at 0. The requested ".JPEG" loses its
  // dot and becomes lower case.
  const std::string want = folder + "/quarn-paste-" + std::to_string(s.daemon().pid()) + "-0.jpeg";
  EXPECT_EQ(shown(s.call(FrameTag::WriteTempFile, "{\"id\":2,\"dataB64\":" + json::write(base64_encode(bytes)) +
                                                      ",\"ext\":\".JPEG\"}")),
            reply_frame(protocol::WriteTempFileReply{2, want}));
  EXPECT_TRUE(read_text(want) == bytes);
  struct stat st {};
  ASSERT_EQ(::stat(want.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(folder)) left.insert(e.path().filename().string());
  std::set<std::string> expected = {fs::path(want).filename().string()};
  // Twenty files stay, the new one included: of the 25 old ones, 0 to 5 go and the 19 newest, 6 to
  // 24, remain.
  for (int i = 6; i < 25; ++i) expected.insert("quarn-paste-1-" + std::to_string(i) + ".png");
  EXPECT_EQ(left, expected);
}

// A daemon started under a file-size limit (which binds root as well) cannot
// write the new contents: the old ones must stay whole.
TEST(Transfers, AFailedSaveLeavesTheOldFile) {
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);  // ignored, the limit gives EFBIG
  // Only the soft limit is lowered. With the hard limit unchanged, the test process may raise its
  // own again without privileges.
  rlimit limited = saved;
  limited.rlim_cur = 64 * 1024;
  ::setrlimit(RLIMIT_FSIZE, &limited);
  FileSession s;  // the daemon inherits the limit and the ignored signal
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Limit and handler are restored once the daemon has started and before any assertion can leave
  // the test, or later tests in this process would run with them.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(s.ready()) << s.daemon().stderr_text();

  const std::string path = s.path("precious.txt");
  const std::string old_text = "the old contents, which must survive\n";
  std::ofstream(path) << old_text;
  // The 100 KiB of new contents cannot fit under the 64 KiB limit, so the write fails partway and
  // not at opening.
  const std::string body = "{\"id\":2,\"path\":" + json::write(path) + ",\"contents\":" +
                           json::write(std::string(100 * 1024, 'n')) + "}";
  EXPECT_EQ(shown(s.call(FrameTag::WriteFile, body)), error_frame(2, "io", "cannot write file: File too large (os error 27)"));
  EXPECT_EQ(read_text(path), old_text);
  std::size_t entries = 0;
  // Counts everything except the tmp folder that FileSession made, so the 1 expected below is
  // precious.txt itself.
  for (auto& e : fs::directory_iterator(s.work().path())) entries += e.path().filename() != "tmp";
  EXPECT_EQ(entries, 1u) << "no temporary file is left beside it";
}

}  // namespace
}  // namespace quarn::test
