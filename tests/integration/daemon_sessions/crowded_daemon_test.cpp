// Connections that said Hello and then went quiet never lock out a new
// client: at the bound the daemon closes the connection idle longest, one
// watching no session before one that does, and greets the newcomer.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include "daemon/accept_loop.h"
#include "protocol/listing.h"
#include "session_steps.h"

namespace quarn::test {
namespace {

// The test holds every connection it made open, more than the usual soft
// limit of descriptors. False when not even the hard limit allows that.
bool allow_descriptors(rlim_t needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= needed) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) limit.rlim_max = needed;  // root may raise it
  limit.rlim_cur = needed;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Whether the daemon has ended this connection, reading over (and losing)
// anything it was sent; a connection it still serves is not waited for.
bool ended_now(Client& c) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(c.fd(), buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

bool lists(Client& c, std::uint32_t id) {
  if (!c.send_json(FrameTag::List, protocol::OpOnly{id, "list"})) return false;
  return c.until_json<protocol::ListReply>(FrameTag::ListReply).has_value();
}

TEST(CrowdedDaemon, AThousandIdleConnectionsThatSaidHelloStillLetANewClientIn) {
  constexpr int kIdle = 1000;
  if (!allow_descriptors(kIdle + 256)) GTEST_SKIP() << "this process may not hold " << kIdle << " connections";
  Daemon daemon;
  ASSERT_TRUE(daemon.start());
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<Client>(daemon.socket_path()));
    ASSERT_TRUE(idle.back()->connected()) << i;
    ASSERT_TRUE(greet(*idle.back())) << "connection " << i << " was not greeted";
  }
  Client newcomer(daemon.socket_path());
  auto ok = greet(newcomer);
  ASSERT_TRUE(ok) << "the new client's Hello was not answered";
  EXPECT_TRUE(lists(newcomer, 2));
  // The ones that gave way are the oldest; the latest are still served.
  EXPECT_TRUE(ended_now(*idle.front()));
  EXPECT_TRUE(lists(*idle.back(), 3));
  EXPECT_TRUE(daemon.running());
}

TEST(CrowdedDaemon, TheConnectionClosedIsTheIdleOneNotOneWatchingASession) {
  const int bound = daemon::MAX_CONNECTIONS;
  if (!allow_descriptors(bound + 256)) GTEST_SKIP() << "this process may not hold " << bound << " connections";
  Daemon daemon;
  ASSERT_TRUE(daemon.start());
  // The oldest connection, quiet since, but watching the session it spawned.
  Client watcher(daemon.socket_path());
  ASSERT_TRUE(greet(watcher));
  auto spawn = spawn_request(2, kUuidA);
  spawn.execCmd = "exec cat\n";
  ASSERT_TRUE(watcher.send_json(FrameTag::Spawn, spawn));
  ASSERT_TRUE(watcher.until(FrameTag::Spawned));

  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 1; i < bound; ++i) {
    idle.push_back(std::make_unique<Client>(daemon.socket_path()));
    ASSERT_TRUE(greet(*idle.back())) << "connection " << i << " was not greeted";
  }
  // The oldest of the idle ones asks something, so the next oldest is now
  // the one heard from longest ago.
  ASSERT_TRUE(lists(*idle[0], 3));

  Client newcomer(daemon.socket_path());
  ASSERT_TRUE(greet(newcomer)) << "the new client's Hello was not answered";
  EXPECT_TRUE(idle[1]->closed_by_peer());
  for (std::size_t i = 0; i < idle.size(); ++i) {
    if (i == 1) continue;
    EXPECT_FALSE(ended_now(*idle[i])) << "idle connection " << i << " was closed too";
  }
  type(watcher, kUuidA, "still-here\n");
  Seen seen;
  EXPECT_TRUE(read_until_output(watcher, kUuidA, "still-here", seen)) << "the watcher lost its session";
  EXPECT_TRUE(lists(newcomer, 4));
}

}  // namespace
}  // namespace quarn::test
