#include "platform/local_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "support/read_exactly.h"
#include "support/temp_dir.h"

namespace quarn::platform {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(LocalSocket, OwnerOnlyAndBothWays) {
  test::TempDir dir;
  std::string path = dir / "quarn-x.sock";
  auto listener = LocalListener::bind(path);
  ASSERT_TRUE(listener.ok()) << listener.error();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto client = connect_local(path);
  ASSERT_TRUE(client.ok()) << client.error();
  auto server = listener->accept();
  ASSERT_TRUE(server.ok()) << server.error().text;
  EXPECT_EQ(*peer_uid(*server), ::geteuid());

  ASSERT_TRUE(client->write_all(bytes_of("ping")).ok());
  EXPECT_EQ(test::read_exactly(*server, 4), "ping");
  ASSERT_TRUE(server->write_all(bytes_of("pong!")).ok());
  EXPECT_EQ(test::read_exactly(*client, 5), "pong!");
}

TEST(LocalSocket, StalePathsAndOtherFiles) {
  test::TempDir dir;
  std::string stale = dir / "stale.sock";
  {
    auto first = LocalListener::bind(stale);
    ASSERT_TRUE(first.ok());
  }  // closed without unlinking, as a daemon that died leaves it
  EXPECT_FALSE(connect_local(stale).ok());
  auto again = LocalListener::bind(stale);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(connect_local(stale).ok());

  std::string regular = dir / "regular";
  std::ofstream(regular) << "keep me";
  auto refused = LocalListener::bind(regular);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("not a socket"), std::string::npos);
  std::ifstream in(regular);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "keep me");
}

TEST(LocalSocket, ShutDownWakesABlockedReader) {
  test::TempDir dir;
  auto listener = LocalListener::bind(dir / "s.sock");
  ASSERT_TRUE(listener.ok());
  auto client = connect_local(listener->path());
  auto server = listener->accept();
  ASSERT_TRUE(client.ok() && server.ok());
  std::thread reader([&] {
    std::uint8_t buf[8];
    auto got = server->read_some(buf);
    EXPECT_TRUE(got.ok() && *got == 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  server->shut_down();
  reader.join();
}

TEST(LocalSocket, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  test::TempDir dir;
  ::chmod(dir.str().c_str(), 0755);
  std::string path = dir / "s.sock";
  auto listener = LocalListener::bind(path);
  ASSERT_TRUE(listener.ok());
  // Open the file mode so that only the uid check stands in the way.
  ::chmod(path.c_str(), 0666);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setuid(65534) != 0) ::_exit(2);
    auto s = connect_local(path);
    ::_exit(s.ok() ? 0 : 3);
  }
  auto refused = listener->accept();
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(refused.error().fatal);
  EXPECT_NE(refused.error().text.find("uid 65534"), std::string::npos) << refused.error().text;
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The listener still serves this user afterwards.
  auto client = connect_local(path);
  ASSERT_TRUE(client.ok());
  EXPECT_TRUE(listener->accept().ok());
}

}  // namespace
}  // namespace quarn::platform
