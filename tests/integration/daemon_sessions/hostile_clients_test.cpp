// Clients that lie about a frame's size, never say Hello, or belong to
// another user cost the daemon little and delay nobody.

#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "session_steps.h"

namespace quarn::test {
namespace {

std::size_t resident_bytes(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string key; in >> key;) {
    if (key == "VmRSS:") {
      std::size_t kb = 0;
      in >> kb;
      return kb * 1024;
    }
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

TEST(HostileClients, FramesDeclaredHugeButNeverSentCostOnlyWhatArrived) {
  Daemon daemon;
  ASSERT_TRUE(daemon.start());
  {
    Client warm(daemon.socket_path());
    ASSERT_TRUE(greet(warm));
  }
  const std::size_t before = resident_bytes(daemon.pid());
  std::vector<std::unique_ptr<Client>> liars;
  // The largest length a reader accepts, a Spawn tag, and one payload byte.
  const std::string lie("\x01\x00\x00\x00\x02{", 6);
  for (int i = 0; i < 100; ++i) {
    liars.push_back(std::make_unique<Client>(daemon.socket_path()));
    ASSERT_TRUE(liars.back()->connected());
    ASSERT_TRUE(liars.back()->send_raw(lie));
  }
  std::size_t peak = before;
  for (auto until = Clock::now() + 1500ms; Clock::now() < until;) {
    peak = std::max(peak, resident_bytes(daemon.pid()));
    std::this_thread::sleep_for(50ms);
  }
  // 100 whole payloads would be 1.6 GB.
  EXPECT_LT(peak - before, 100u << 20) << "resident memory grew by " << ((peak - before) >> 20) << " MiB";
  Client owner(daemon.socket_path());
  EXPECT_TRUE(greet(owner));
}

TEST(HostileClients, SilentConnectionsAreCutSoTheyCannotHoldEveryPlace) {
  Daemon daemon;
  ASSERT_TRUE(daemon.start());
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 254; ++i) {
    silent.push_back(std::make_unique<Client>(daemon.socket_path()));
    ASSERT_TRUE(silent.back()->connected()) << i;
  }
  // Every one of them is closed within a few seconds, never having spoken.
  for (auto& c : silent) ASSERT_TRUE(c->closed_by_peer(15000ms));
  Client owner(daemon.socket_path());
  auto ok = greet(owner);
  ASSERT_TRUE(ok) << "a new client was not served once the silent ones were gone";
  EXPECT_TRUE(daemon.running());
}

TEST(HostileClients, AGreetedClientIsNeverCutForTakingItsTime) {
  Daemon daemon;
  ASSERT_TRUE(daemon.start());
  Client slow(daemon.socket_path());
  ASSERT_TRUE(greet(slow));
  // Well past the handshake's limit, the greeted connection still serves.
  EXPECT_FALSE(slow.closed_by_peer(7000ms));
  ASSERT_TRUE(slow.send_json(FrameTag::List, protocol::OpOnly{5, "list"}));
  EXPECT_TRUE(slow.until(FrameTag::ListReply));
}

TEST(HostileClients, PeersOfAnotherUserAreRefusedWithoutDelayingTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
  Daemon daemon;
  ASSERT_TRUE(daemon.start());
  constexpr int kRefused = 60;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another user to the daemon (the effective uid is what the socket
    // reports), while path lookups keep root's rights to reach the socket.
    if (::setresuid(0, 65534, 0) != 0) ::_exit(2);
    ::setfsuid(0);
    std::vector<std::unique_ptr<Client>> strangers;
    for (int i = 0; i < kRefused; ++i) strangers.push_back(std::make_unique<Client>(daemon.socket_path()));
    bool all = std::all_of(strangers.begin(), strangers.end(), [](auto& c) { return c->connected(); });
    char byte = all ? 1 : 0;
    (void)::write(ready[1], &byte, 1);
    int refused = 0;
    for (auto& c : strangers) refused += c->closed_by_peer(10000ms) ? 1 : 0;
    ::_exit(refused == kRefused ? 0 : 3);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, 1) << "the other user's connects failed";

  // Behind sixty refused connections, the owner is still served at once
  // (with a back-off for each it took six seconds).
  auto start = Clock::now();
  Client owner(daemon.socket_path());
  EXPECT_TRUE(greet(owner));
  EXPECT_LT(Clock::now() - start, 3s);

  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "not every stranger was refused";
}

}  // namespace
}  // namespace quarn::test
