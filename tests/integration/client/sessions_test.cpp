// The client against the real daemon it started itself: sessions, output,
// replay, the writer role and the events the front-end receives.

#include <gtest/gtest.h>

#include <thread>

#include "client/exit_detach.h"
#include "platform/local_socket.h"
#include "common/uuid.h"
#include "local_node.h"
#include "support/daemon_process.h"
#include "support/process_probe.h"
#include "protocol/binary_bodies.h"

namespace quarn::test {
namespace {

using namespace std::chrono_literals;
using client::DaemonClientPtr;
using protocol::FrameTag;

protocol::Spawn spawn_record(DaemonClientPtr& c, const protocol::UuidBytes& uuid) {
  protocol::Spawn spawn;
  spawn.id = c->next_request_id();
  spawn.uuid = uuid_text(uuid);
  spawn.cols = 80;
  spawn.rows = 24;
  return spawn;
}

Status type(DaemonClientPtr& c, const protocol::UuidBytes& uuid, std::string_view keys) {
  return c->send_frame({FrameTag::Input, protocol::encode_session_body(
                                             uuid, {reinterpret_cast<const std::uint8_t*>(keys.data()), keys.size()})});
}

bool alive_in(const std::vector<protocol::SessionInfo>& list, const std::string& uuid) {
  for (const auto& s : list) {
    if (s.uuid == uuid) return s.alive;
  }
  return false;
}

TEST_F(LocalNode, AClientStartsTheDaemonAndASecondOneReusesIt) {
  auto first = connect();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(client::daemon_running());
  EXPECT_EQ((*first)->daemon_version(), "0.1.14");
  ASSERT_TRUE((*first)->system_info());
  EXPECT_EQ((*first)->system_info()->platform, "linux");

  auto second = connect();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ((*second)->daemon_pid(), (*first)->daemon_pid());
  EXPECT_EQ((*second)->daemon_epoch(), (*first)->daemon_epoch());
  EXPECT_NE((*second)->own_sink_id(), (*first)->own_sink_id());
  EXPECT_EQ((*second)->next_request_id(), 2u);  // the Hello was 1
}

TEST_F(LocalNode, ASessionLivesAcrossDetachAndReplaysOnAttach) {
  auto events_a = std::make_shared<RecordingSink>();
  auto a = connect(events_a);
  ASSERT_TRUE(a.ok()) << a.error();
  const auto uuid = new_uuid_v7_bytes();
  const std::string text = uuid_text(uuid);
  auto out_a = std::make_shared<RecordingChannel>();
  (*a)->add_output_channel(uuid, out_a);
  auto spawned = (*a)->spawn_session(spawn_record(*a, uuid));
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  EXPECT_EQ(spawned->uuid, text);
  EXPECT_FALSE(spawned->reused);

  ASSERT_TRUE(type(*a, uuid, "echo mark-$((6*7))\n").ok());
  ASSERT_TRUE(out_a->wait_text("mark-42"));
  ASSERT_TRUE((*a)->resize_session(uuid, 100, 30).ok());
  ASSERT_TRUE(type(*a, uuid, "stty size\n").ok());
  ASSERT_TRUE(out_a->wait_text("30 100"));

  auto listed = (*a)->list_sessions();
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_TRUE(alive_in(*listed, text));

  ASSERT_TRUE((*a)->detach_sessions({text}).ok());
  auto events_b = std::make_shared<RecordingSink>();
  auto b = connect(events_b);
  ASSERT_TRUE(b.ok()) << b.error();
  auto out_b = std::make_shared<RecordingChannel>();
  (*b)->add_output_channel(uuid, out_b);
  protocol::Attach attach;
  attach.id = (*b)->next_request_id();
  attach.uuid = text;
  attach.sinceOffset = 0;
  attach.cols = 80;
  attach.rows = 24;
  auto attached = (*b)->attach_session(attach);
  ASSERT_TRUE(attached.ok()) << attached.error();
  EXPECT_EQ(attached->fromOffset, 0u);
  EXPECT_GT(attached->toOffset, 0u);
  EXPECT_EQ(attached->epoch, (*b)->daemon_epoch());
  ASSERT_TRUE(out_b->wait_text("mark-42"));  // the replay

  // A detached client hears no more of the session.
  const std::size_t a_chunks = out_a->chunks.items().size();
  ASSERT_TRUE((*b)->take_write(uuid).ok());
  ASSERT_TRUE(type(*b, uuid, "echo again-$((2*3))\n").ok());
  ASSERT_TRUE(out_b->wait_text("again-6"));
  EXPECT_EQ(out_a->chunks.items().size(), a_chunks);

  ASSERT_TRUE((*b)->kill_session(uuid).ok());
  auto exit = events_b->wait_event("pty:exit");
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->payload, "\"" + text + "\"");
  EXPECT_FALSE(events_a->wait_event("pty:exit", 200ms));
  auto after = (*b)->list_sessions();
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(alive_in(*after, text));
}

TEST_F(LocalNode, TheWriterRoleMovesAndEveryAttachedClientHearsIt) {
  auto events_a = std::make_shared<RecordingSink>();
  auto events_b = std::make_shared<RecordingSink>();
  auto a = connect(events_a);
  ASSERT_TRUE(a.ok()) << a.error();
  auto b = connect(events_b);
  ASSERT_TRUE(b.ok()) << b.error();
  const auto uuid = new_uuid_v7_bytes();
  const std::string text = uuid_text(uuid);
  auto out_a = std::make_shared<RecordingChannel>();
  auto out_b = std::make_shared<RecordingChannel>();
  (*a)->add_output_channel(uuid, out_a);
  (*b)->add_output_channel(uuid, out_b);
  ASSERT_TRUE((*a)->spawn_session(spawn_record(*a, uuid)).ok());
  protocol::Attach attach{(*b)->next_request_id(), "attach", text, -1, 80, 24};
  ASSERT_TRUE((*b)->attach_session(attach).ok());

  // Only the writer's keys reach the shell.
  ASSERT_TRUE(type(*b, uuid, "echo from-b-$((1+1))\n").ok());
  ASSERT_TRUE(type(*a, uuid, "echo from-a-$((2+2))\n").ok());
  ASSERT_TRUE(out_b->wait_text("from-a-4"));
  EXPECT_EQ(out_b->text().find("from-b-2"), std::string::npos);

  const std::string sa = std::to_string(*(*a)->own_sink_id());
  const std::string sb = std::to_string(*(*b)->own_sink_id());
  struct Move {
    const char* name;
    std::function<Status()> call;
    std::string writer;  // as it appears in the payload
  };
  const std::vector<Move> moves = {
      {"b takes the role", [&] { return (*b)->take_write(uuid); }, sb},
      {"b releases it", [&] { return (*b)->release_write(uuid); }, "null"},
      {"a takes it back", [&] { return (*a)->take_write(uuid); }, sa},
  };
  std::size_t seen = 0;
  for (const auto& m : moves) {
    SCOPED_TRACE(m.name);
    ASSERT_TRUE(m.call().ok());
    ++seen;
    ASSERT_TRUE(events_a->wait_count(seen));
    ASSERT_TRUE(events_b->wait_count(seen));
    EXPECT_EQ(events_a->events.items().back(),
              (Event{"pty:writer", R"({"uuid":")" + text + R"(","writer":)" + m.writer + R"(,"self":)" + sa + "}"}));
    EXPECT_EQ(events_b->events.items().back(),
              (Event{"pty:writer", R"({"uuid":")" + text + R"(","writer":)" + m.writer + R"(,"self":)" + sb + "}"}));
  }
  auto unknown = (*a)->take_write(new_uuid_v7_bytes());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "nosession: unknown uuid");
}

TEST_F(LocalNode, TheExitDetachLeavesEveryLiveSessionRunning) {
  auto a = connect();
  ASSERT_TRUE(a.ok()) << a.error();
  std::vector<protocol::UuidBytes> uuids = {new_uuid_v7_bytes(), new_uuid_v7_bytes()};
  std::vector<std::shared_ptr<RecordingChannel>> outs;
  for (const auto& uuid : uuids) {
    outs.push_back(std::make_shared<RecordingChannel>());
    (*a)->add_output_channel(uuid, outs.back());
    ASSERT_TRUE((*a)->spawn_session(spawn_record(*a, uuid)).ok());
  }
  auto watcher = connect();
  ASSERT_TRUE(watcher.ok());
  client::detach_all_on_exit({*a});
  // The daemon no longer sends a's channels anything, and the shells live on.
  ASSERT_TRUE((*watcher)->take_write(uuids[0]).ok());
  ASSERT_TRUE(type(*watcher, uuids[0], "echo still-$((3*3))\n").ok());
  auto listed = (*watcher)->list_sessions();
  ASSERT_TRUE(listed.ok());
  for (const auto& uuid : uuids) EXPECT_TRUE(alive_in(*listed, uuid_text(uuid)));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(outs[0]->text().find("still-9"), std::string::npos);
}

// A daemon that dies under a live client: what was waiting is answered as
// soon as the socket closes, not at its time-out, and every request after
// it says so at once.
TEST_F(LocalNode, ADaemonKilledUnderALiveClientFailsEveryWaitingRequest) {
  // A wait far longer than the test: a request left to it would fail the
  // test's own time limit, not pass.
  auto c = connect(nullptr, {std::chrono::milliseconds(600'000)});
  ASSERT_TRUE(c.ok()) << c.error();
  ASSERT_GT(daemon_pid_, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(daemon_pid_), SIGSTOP), 0);
  // Else a thread still running could answer a request sent now.
  ASSERT_TRUE(wait_for([&] { return all_threads_stopped(daemon_pid_); }));
  std::vector<std::string> waiting(3);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    threads.emplace_back([&, i] {
      auto r = (*c)->list_sessions();
      waiting[i] = r ? "answered" : r.error();
    });
  }
  // Every request must be on the wire before the daemon dies, also on a busy machine.
  std::this_thread::sleep_for(800ms);
  ::kill(static_cast<pid_t>(daemon_pid_), SIGKILL);
  for (auto& t : threads) t.join();
  for (const auto& w : waiting) EXPECT_EQ(w, "daemon connection closed");
  EXPECT_TRUE((*c)->connection_ended());
  client::wait_daemon_exit(5s);
  EXPECT_FALSE(client::daemon_running());

  auto later = (*c)->list_sessions();
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error(), "daemon connection closed");
  EXPECT_FALSE((*c)->is_closed());  // the local connection has no closed flag
}

// A daemon that has just ended can still take a connection on its socket
// for a moment after its clients saw their connections end; the
// connection then ends before the greeting. Connecting right then (a New
// Terminal after a crash) reaches a daemon started anew.
TEST_F(LocalNode, AConnectionTakenByALeavingDaemonIsMadeAgainToANewOne) {
  auto paths = client::local_daemon_paths();
  ASSERT_TRUE(paths.ok()) << paths.error();
  auto leaving = platform::LocalListener::bind(paths->socket.string());
  ASSERT_TRUE(leaving.ok()) << leaving.error();
  std::thread goes([listener = std::move(*leaving)]() mutable {
    auto taken = listener.accept();
    // Its socket goes first, then the connection it took.
    { auto gone = std::move(listener); }
    (void)taken;
  });
  auto c = connect();
  goes.join();
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_TRUE((*c)->list_sessions().ok());
  EXPECT_TRUE(client::daemon_running());
}

}  // namespace
}  // namespace quarn::test
