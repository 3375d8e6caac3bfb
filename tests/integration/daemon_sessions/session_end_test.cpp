// The end of sessions and of the daemon: Kill, KillAll, Shutdown, idle exit.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <set>

#include "session_steps.h"

namespace quarn::test {
namespace {

// Each test runs a daemon of its own, greets it, spawns a shell and then ends that shell by a
// request, by its own exit or by killing the daemon. The frames that reach the clients are the
// evidence: an Ack tells that a request was taken, an Exited that a session ended, and its code
// tells Kill (1) from KillAll and Shutdown (-1). What remains afterwards is read from a fresh
// greeting, the session folder or the daemon's exit status.
const std::string kUuidC = "0190a6c2-3333-7000-8000-00000000000c";

// A shell that ignores the polite signals, so only being ended stops it.
protocol::Spawn stubborn(std::uint32_t id, const std::string& uuid) {
  auto req = spawn_request(id, uuid);
  // The terminal may echo the command as text, but that holds "ready-$((2*4))"; only a shell that
  // ran the line prints "ready-8". As the trap comes before the echo, seeing "ready-8" proves the
  // signals are already ignored.
  req.execCmd = "trap '' HUP TERM INT; echo ready-$((2*4)); while :; do sleep 1; done\n";
  return req;
}

std::uint64_t session_count(Daemon& daemon) {
  Client c(daemon.socket_path());
  auto ok = greet(c);
  // The count comes with the reply to a greeting, hence a new connection for each call. 999 makes
  // a failed greeting fail a comparison with 0.
  return ok ? ok->sessionCount : 999;
}

TEST(SessionEnd, KillAnswersAtOnceAndTheShellEndsWithCodeOne) {
  Daemon daemon;
  ASSERT_TRUE(daemon.start());
  Client c(daemon.socket_path());
  ASSERT_TRUE(greet(c));
  ASSERT_TRUE(c.send_json(FrameTag::Spawn, stubborn(2, kUuidA)));
  ASSERT_TRUE(c.expect_json<protocol::Spawned>(FrameTag::Spawned));
  Seen seen;
  ASSERT_TRUE(read_until_output(c, kUuidA, "ready-8", seen));
  ASSERT_TRUE(c.send(FrameTag::Kill, std::string(R"({"id":3,"op":"kill","uuid":")") + kUuidA + "\"}"));
  ASSERT_TRUE(read_while_not(c, kUuidA, seen, [](const Seen& s) {
    return !frames_of<protocol::Ack>(s, FrameTag::Ack).empty();
  }));
  // `seen` has counted each Exited since the spawn, so 0 here means the Ack came first.
  EXPECT_EQ(seen.exited, 0) << "the Ack does not wait for the shell";
  // Reading goes on for 300 ms after the first Exited, so the count of 1 below also rules out a
  // second one in that time.
  ASSERT_TRUE(read_until_exited(c, kUuidA, seen, 5000ms));
  EXPECT_EQ(seen.exited, 1);
  EXPECT_EQ(seen.exit_code, std::optional<std::int32_t>(1));
  EXPECT_EQ(session_count(daemon), 0u);
  EXPECT_FALSE(std::filesystem::exists(daemon.profile() / ".quarn" / "sessions" / kUuidA));
}

TEST(SessionEnd, KillAllReportsEverySessionBeforeItsAck) {
  Daemon daemon;
  ASSERT_TRUE(daemon.start());
  Client c(daemon.socket_path());
  ASSERT_TRUE(greet(c));
  for (const std::string& uuid : {std::string(kUuidA), std::string(kUuidB), kUuidC}) {
    ASSERT_TRUE(c.send_json(FrameTag::Spawn, stubborn(2, uuid)));
    ASSERT_TRUE(c.until(FrameTag::Spawned));
  }
  ASSERT_TRUE(c.send(FrameTag::KillAll, R"({"id":7,"op":"killAll"})"));
  std::vector<protocol::Frame> before_ack;
  // The frames passed over on the way to the Ack land in `before_ack`; an Exited that came after
  // the Ack would be missing from the set compared below.
  auto ack = c.until(FrameTag::Ack, 5000ms, &before_ack);
  ASSERT_TRUE(ack);
  EXPECT_EQ(protocol::decode_json<protocol::Ack>(ack->payload)->id, 7u);
  std::set<std::string> ended;
  for (const auto& f : before_ack) {
    if (f.tag != FrameTag::Exited) continue;
    auto e = protocol::decode_json<protocol::Exited>(f.payload);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e->code, -1);
    EXPECT_TRUE(ended.insert(e->uuid).second) << "twice: " << e->uuid;
  }
  EXPECT_EQ(ended, (std::set<std::string>{kUuidA, kUuidB, kUuidC}));
  // No second report arrives later from the readers.
  Seen late;
  // The condition never holds, so this reads for the full 500 ms and its false result means
  // nothing. Exited frames of all three sessions are counted, as the uuid only selects output.
  read_while_not(c, kUuidA, late, [](const Seen&) { return false; }, 500ms);
  EXPECT_EQ(late.exited, 0);
  EXPECT_EQ(session_count(daemon), 0u);
}

TEST(SessionEnd, ShutdownAcksKillsAcksAgainAndEndsTheDaemon) {
  Daemon daemon;
  ASSERT_TRUE(daemon.start());
  // The session belongs to a second connection, so its output and its Exited go there and `c`
  // should see nothing but Acks.
  Client watcher(daemon.socket_path());
  ASSERT_TRUE(greet(watcher));
  ASSERT_TRUE(watcher.send_json(FrameTag::Spawn, stubborn(2, kUuidA)));
  ASSERT_TRUE(watcher.until(FrameTag::Spawned));
  Client c(daemon.socket_path());
  ASSERT_TRUE(greet(c));
  ASSERT_TRUE(c.send(FrameTag::Shutdown, R"({"id":9,"op":"shutdown"})"));
  std::vector<std::pair<FrameTag, std::uint32_t>> got;
  // Ends when no frame comes for 3 s or the stream closes. Any frame that does not decode as an
  // Ack is kept with 12345, so it breaks the comparison instead of being skipped.
  while (auto f = c.next(3000ms)) {
    auto id = protocol::decode_json<protocol::Ack>(f->payload);
    got.emplace_back(f->tag, id.ok() ? id->id : 12345);
  }
  EXPECT_EQ(got, (std::vector<std::pair<FrameTag, std::uint32_t>>{{FrameTag::Ack, 9}, {FrameTag::Ack, 0}}));
  Seen seen;
  read_until_exited(watcher, kUuidA, seen, 3000ms);
  EXPECT_EQ(seen.exited, 1);
  EXPECT_EQ(seen.exit_code, std::optional<std::int32_t>(-1));
  auto status = daemon.wait_exit(3000ms);
  ASSERT_TRUE(status);
  // Both halves are needed: a daemon ended by a signal has no exit status of its own, so WIFEXITED
  // is asked first.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(SessionEnd, TheDaemonEndsWhenIdleAndNotWhileASessionLives) {
  // The test-only variable shortens the idle limit to one second.
  Daemon daemon(std::map<std::string, std::string>{{"QUARN_TEST_IDLE_SECS", "1"}});
  ASSERT_TRUE(daemon.start());
  Client c(daemon.socket_path());
  ASSERT_TRUE(greet(c));
  ASSERT_TRUE(c.send_json(FrameTag::Spawn, spawn_request(2, kUuidA)));
  ASSERT_TRUE(c.until(FrameTag::Spawned));
  // Clients alone do not keep it; the live session does.
  EXPECT_FALSE(daemon.wait_exit(2500ms));
  type(c, kUuidA, "exit\n");
  Seen seen;
  ASSERT_TRUE(read_until_exited(c, kUuidA, seen));
  // `c` is still connected here, so the exit also shows that an open connection does not hold the
  // daemon.
  auto status = daemon.wait_exit(4000ms);
  ASSERT_TRUE(status) << "still running after the idle limit";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(SessionEnd, ShellsDieWithACrashedDaemonAndTheNextOneServes) {
  Daemon daemon;
  ASSERT_TRUE(daemon.start());
  std::optional<std::uint32_t> shell_pid;
  {
    Client c(daemon.socket_path());
    ASSERT_TRUE(greet(c));
    ASSERT_TRUE(c.send_json(FrameTag::Spawn, stubborn(2, kUuidA)));
    auto spawned = c.expect_json<protocol::Spawned>(FrameTag::Spawned);
    ASSERT_TRUE(spawned && spawned->shellPid);
    shell_pid = spawned->shellPid;
    Seen seen;
    // Past this point the shell ignores HUP, so the hangup of its lost terminal alone would not
    // end it.
    ASSERT_TRUE(read_until_output(c, kUuidA, "ready-8", seen));
  }
  daemon.kill_hard();
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    // Signal 0 delivers nothing and only asks whether the process exists. The loop allows about 2
    // s, 200 tries 10 ms apart.
    gone = ::kill(static_cast<pid_t>(*shell_pid), 0) != 0;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the shell outlived its daemon";
  // The socket file left behind is replaced by the next daemon.
  ASSERT_TRUE(daemon.start()) << daemon.stderr_text();
  Client c(daemon.socket_path());
  auto ok = greet(c);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->sessionCount, 0u);
}

}  // namespace
}  // namespace quarn::test
