/*
 * Exercises stream sockets bound to a file path: permissions, stale files, wake-ups, the timing of
 * reads, and refusal of other users. A LocalListener is bound first, connect_local reaches it by
 * path, and accept gives the server's LocalStream. `connect_pair` packs that sequence for tests
 * that need just the two ends. Where a read may block, it runs on a second thread that must be
 * joined before the streams go away.
 */
#include "platform/local_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "support/read_exactly.h"
#include "support/temp_dir.h"

namespace quarn::platform {
namespace {

// Gives a view, not a copy. A string literal passed here becomes a temporary that lives until the
// end of the full expression, so use the result within the same call and do not store it.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A client connected to a listener in `dir`, and the server's end of it.
struct Connected {
  std::optional<LocalListener> listener;
  std::optional<LocalStream> client;
  std::optional<LocalStream> server;
  // The listener needs no check of its own, because neither end is filled in unless bind
  // succeeded.
  bool ok() const { return client && server; }
};

Connected connect_pair(const test::TempDir& dir) {
  Connected pair;
  auto listener = LocalListener::bind(dir / "s.sock");
  if (!listener.ok()) return pair;
  pair.listener.emplace(std::move(*listener));
  // One thread can connect first and accept afterwards, because the kernel queues the finished
  // connection on the listening socket.
  auto client = connect_local(pair.listener->path());
  auto server = pair.listener->accept();
  if (client.ok()) pair.client.emplace(std::move(*client));
  if (server.ok()) pair.server.emplace(std::move(*server));
  return pair;
}

TEST(LocalSocket, OwnerOnlyAndBothWays) {
  test::TempDir dir;
  std::string path = dir / "quarn-x.sock";
  auto listener = LocalListener::bind(path);
  ASSERT_TRUE(listener.ok()) << listener.error();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Connecting to a socket file takes write permission on it, so mode 0600 keeps other ordinary
  // users out before any uid check.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto client = connect_local(path);
  ASSERT_TRUE(client.ok()) << client.error();
  auto server = listener->accept();
  ASSERT_TRUE(server.ok()) << server.error().text;
  // The peer's uid comes from the kernel's record of the connection, not from anything the client
  // sends.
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
  // The file is still there but nobody listens on it, so the connection fails. This is the state
  // the next bind has to recover from by replacing the file.
  EXPECT_FALSE(connect_local(stale).ok());
  auto again = LocalListener::bind(stale);
  ASSERT_TRUE(again.ok()) << again.error();
  // Succeeds without an accept, since a queued connection is enough for the client.
  EXPECT_TRUE(connect_local(stale).ok());

  std::string regular = dir / "regular";
  std::ofstream(regular) << "keep me";
  // Bind may replace a leftover socket but no other kind of file. The contents are read back to
  // show that the file was neither removed nor truncated.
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
  auto pair = connect_pair(dir);
  ASSERT_TRUE(pair.ok());
  auto& server = pair.server;
  std::thread reader([&] {
    std::uint8_t buf[8];
    auto got = server->read_some(buf);
    // A shut-down reaches the reader as an ordinary end of stream, ok with 0 bytes, and not as an
    // error.
    EXPECT_TRUE(got.ok() && *got == 0);
  });
  // Gives the reader time to block in its read. Nothing signals that it has done so, so the pause
  // makes this likely and not certain.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  server->shut_down();
  reader.join();
}

// A read that came back short waits before its next read asks; whatever
// comes after it (bytes already queued, bytes later, the end, a shut-down)
// still reaches the reader, and a full read's rest comes at once.
TEST(LocalSocket, ReadsAfterShortAndFullReads) {
  enum class Then { write_first, write_later, close, shut_down };
  struct Case {
    const char* name;
    // Four bytes are queued, so room for 8 gives a short read that takes them all, and room for 2
    // gives a full read of "ab" that leaves "cd".
    std::size_t room;  // the first read's buffer; 4 bytes are queued
    Then then;
    std::string second;  // what the second read returns; empty: the end
  };
  const Case cases[] = {
      {"short read, more bytes already queued", 8, Then::write_first, "more"},
      {"short read, more bytes later", 8, Then::write_later, "more"},
      {"short read, then the peer closes", 8, Then::close, ""},
      {"short read, then a shut-down", 8, Then::shut_down, ""},
      {"full read, the rest queued", 2, Then::write_first, "cdmore"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto pair = connect_pair(dir);
    ASSERT_TRUE(pair.ok());
    auto& client = pair.client;
    auto& server = pair.server;
    ASSERT_TRUE(client->write_all(bytes_of("abcd")).ok());
    std::vector<std::uint8_t> first(c.room);
    auto got = server->read_some(first);
    ASSERT_TRUE(got.ok());
    // substr stops at the end of the string, so a room of 8 expects "abcd" and a room of 2 expects
    // "ab".
    EXPECT_EQ(std::string(first.begin(), first.begin() + *got), std::string("abcd").substr(0, c.room));
    if (c.then == Then::write_first) {
      ASSERT_TRUE(client->write_all(bytes_of("more")).ok());
    }

    std::string second;
    // Set just before the reader's first read, so the later events happen when that read is
    // waiting or about to start.
    std::atomic<bool> reading{false};
    std::thread reader([&] {
      reading = true;
      std::uint8_t buf[16];
      // A stream keeps no message borders, so "cdmore" may come as "cd" and then "more". The loop
      // collects until enough has arrived or the stream ends.
      for (;;) {
        auto more = server->read_some(buf);
        if (!more.ok() || *more == 0) return;
        second.append(reinterpret_cast<const char*>(buf), *more);
        if (second.size() >= c.second.size()) return;
      }
    });
    while (!reading) std::this_thread::yield();
    // No ASSERT while the reader runs: its thread must be joined.
    if (c.then == Then::write_later) {
      EXPECT_TRUE(client->write_all(bytes_of("more")).ok());
    }
    // Assigning an empty stream drops the old one and closes the client's end, which the server
    // sees as the end of the data.
    if (c.then == Then::close) *client = LocalStream();
    if (c.then == Then::shut_down) server->shut_down();
    // `second` is written by the reader without a lock, so it may be compared only after this
    // join.
    reader.join();
    EXPECT_EQ(second, c.second);
  }
}

// The folder is opened to 0755 so that the other uid can reach the socket inside it. With the
// permissions out of the way, the refusal has to come from accept.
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
    // The exit code tells the parent how far the child got: 2 when it could not change user, 3
    // when it could not connect, 0 when it connected.
    if (::setuid(65534) != 0) ::_exit(2);
    auto s = connect_local(path);
    ::_exit(s.ok() ? 0 : 3);
  }
  auto refused = listener->accept();
  ASSERT_FALSE(refused.ok());
  // A refused peer is not a fatal error, which tells an accept loop to carry on with the next
  // client.
  EXPECT_FALSE(refused.error().fatal);
  EXPECT_NE(refused.error().text.find("uid 65534"), std::string::npos) << refused.error().text;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 0 means that the connection itself went through, so it was the listener that turned the peer
  // away afterwards.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The listener still serves this user afterwards.
  auto client = connect_local(path);
  ASSERT_TRUE(client.ok());
  EXPECT_TRUE(listener->accept().ok());
}

}  // namespace
}  // namespace quarn::platform
