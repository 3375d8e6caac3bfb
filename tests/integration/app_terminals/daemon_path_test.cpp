// Terminal commands against the real daemon, which the client starts in
// folders of the test's own: spawn or attach with replay, every UUID form,
// interrupts, the write role, the commands that address every node, and the
// refusals of the daemon path.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/uuid.h"
#include "app/terminals/foreground.h"
#include "integration/client/local_node.h"
#include "platform/foreground_program.h"
#include "support/daemon_process.h"
#include "terminal_harness.h"

namespace quarn::test {
namespace {

using namespace std::chrono_literals;
namespace t = app::terminals;

// The tests call the terminal functions directly on a TerminalServices value. With the "local"
// client registered the calls take the daemon path, and with it set to null spawns run in process;
// two tests switch between the paths by changing that one registration. Spawn outcomes, exits and
// writer changes arrive in one shared event sink, and output arrives on recording channels.
// Commands whose output is awaited print an arithmetic result, so the terminal's echo of the typed
// line, which still shows $((6*7)), cannot be taken for it.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Leaves the 32 hex digits of a UUID without dashes; letter case is kept, so a caller can combine
// it with upper.
std::string hex32(std::string text) {
  std::erase(text, '-');
  return text;
}

class DaemonTerminals : public LocalNode {
 protected:
  void SetUp() override {
    LocalNode::SetUp();
    // The connection reports into the same sink as the services, so events from the daemon and
    // spawn outcomes can be awaited in one place.
    auto made = connect(events_);
    ASSERT_TRUE(made.ok()) << made.error();
    client_ = *made;
    services_.daemon->set_client("local", client_);
  }
  void TearDown() override {
    // A test may leave an in-process terminal running, so those are stopped first. The
    // registration and the fixture's own reference are then both dropped before the base teardown,
    // so neither still holds the client when that runs.
    services_.manager->stop_all_sessions();
    services_.daemon->set_client("local", nullptr);
    client_.reset();
    LocalNode::TearDown();
  }

  // A new daemon session for a fresh UUID, its output on `out`.
  std::optional<SpawnOutcome> spawn_session(const std::string& uuid, std::shared_ptr<RecordingChannel> out,
                                            std::optional<std::int64_t> since = std::nullopt) {
    // The counter gives tok-1, tok-2 and so on, because all outcomes of a test land in one sink
    // and each spawn needs a token of its own.
    auto args = spawn_args(std::move(out), "tok-" + std::to_string(++tokens_));
    args.uuid = uuid;
    args.sinceOffset = since;
    return spawn_and_wait(services_, *events_, args);
  }

  // Compares the text exactly, without converting between UUID forms. A failed listing and an
  // absent session both give nullopt, so callers that poll simply try again.
  std::optional<protocol::SessionInfo> listed(const std::string& uuid) {
    auto sessions = client_->list_sessions();
    if (!sessions) return std::nullopt;
    for (const auto& s : *sessions) {
      if (s.uuid == uuid) return s;
    }
    return std::nullopt;
  }

  // Must stay declared before services_, which is built from it, since members are initialised in
  // declaration order.
  std::shared_ptr<RecordingSink> events_ = std::make_shared<RecordingSink>();
  TerminalServices services_ = make_services(events_);
  client::DaemonClientPtr client_;
  int tokens_ = 0;
};

TEST_F(DaemonTerminals, ASpawnStartsASessionAndASecondOneAttachesAndReplaysFromTheOffset) {
  const std::string uuid = new_uuid_v7();
  auto first_out = std::make_shared<RecordingChannel>();
  auto first = spawn_session(uuid, first_out);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->error.is_null()) << *first->error.as_string();
  EXPECT_EQ(first->id(), PtyRef{uuid});
  EXPECT_FALSE(*first->field("reused")->as_bool());
  // The reply carries the daemon's epoch as this client knows it; an in-process terminal has null
  // here.
  EXPECT_EQ(*first->field("epoch")->as_string(), *client_->daemon_epoch());
  EXPECT_FALSE(*first->field("reset")->as_bool());
  EXPECT_EQ(*first->field("droppedBytes")->as_u64(), 0u);
  EXPECT_EQ(*first->field("fromOffset")->as_u64(), 0u);
  EXPECT_TRUE(process_running(first->pid()));

  ASSERT_TRUE(t::pty_write(services_, uuid, "echo mark-$((6*7))\n", std::nullopt).ok());
  ASSERT_TRUE(first_out->wait_text("mark-42"));
  // Everything the shell has written so far has reached the first channel.
  std::uint64_t total = 0;
  // The shell can print its next prompt after mark-42, so the text alone is no sign that output
  // has settled. The daemon's byte count and the size of the first channel have to agree before
  // total can serve as the reference for the replay below.
  ASSERT_TRUE(wait_for([&] {
    auto info = listed(uuid);
    total = info ? info->totalWritten : 0;
    return total > 0 && first_out->text().size() == total;
  }));

  // Half the total gives an offset in the middle of the output: with 200 bytes written, the replay
  // starts at 100 and has to bring the 100 bytes that follow.
  const std::uint64_t since = total / 2;
  auto replay_out = std::make_shared<RecordingChannel>();
  auto again = spawn_session(uuid, replay_out, static_cast<std::int64_t>(since));
  ASSERT_TRUE(again && again->error.is_null());
  EXPECT_EQ(again->id(), PtyRef{uuid});
  EXPECT_TRUE(*again->field("reused")->as_bool());
  // The same pid shows that the second spawn attached to the running shell and started no other.
  EXPECT_EQ(again->pid(), first->pid());
  EXPECT_EQ(*again->field("fromOffset")->as_u64(), since);
  EXPECT_EQ(*again->field("droppedBytes")->as_u64(), 0u);
  EXPECT_FALSE(*again->field("reset")->as_bool());
  // The replay may be cut into chunks at other places than the first time, so bytes are counted
  // and not chunks.
  ASSERT_TRUE(replay_out->chunks.wait_for([&](const auto& chunks) {
    std::size_t n = 0;
    for (const auto& chunk : chunks) n += chunk.size();
    return n >= total - since;
  }));
  // Output written after total was taken may follow the replay, so the comparison stops at total -
  // since bytes.
  EXPECT_EQ(replay_out->text().substr(0, total - since), first_out->text().substr(since));

  // The channel moved: new output reaches the second one.
  ASSERT_TRUE(t::pty_write(services_, uuid, "echo again-$((1+1))\n", "local").ok());
  EXPECT_TRUE(replay_out->wait_text("again-2"));
}

TEST_F(DaemonTerminals, EveryUuidFormReachesTheLiveSession) {
  const std::string uuid = new_uuid_v7();
  auto first = spawn_session(uuid, std::make_shared<RecordingChannel>());
  ASSERT_TRUE(first && first->error.is_null());
  // The last form changes two things at once, dropping the dashes and using upper case.
  const std::vector<std::string> forms = {upper(uuid), "{" + uuid + "}", "urn:uuid:" + uuid, hex32(upper(uuid))};
  for (const auto& form : forms) {
    // Not the listed text: the Spawn goes out, and the daemon reuses the session.
    auto out = std::make_shared<RecordingChannel>();
    auto spawned = spawn_session(form, out);
    ASSERT_TRUE(spawned && spawned->error.is_null()) << form;
    EXPECT_TRUE(*spawned->field("reused")->as_bool()) << form;
    EXPECT_EQ(spawned->pid(), first->pid()) << form;
    // No offset was given, so the attach starts from the beginning of the session's output.
    EXPECT_EQ(*spawned->field("fromOffset")->as_u64(), 0u) << form;

    ASSERT_TRUE(t::pty_write(services_, form, "echo form-$((40+2))\n", std::nullopt).ok()) << form;
    EXPECT_TRUE(out->wait_text("form-42")) << form;
    EXPECT_TRUE(t::pty_resize(services_, form, 90, 20, std::nullopt).ok()) << form;
  }
  ASSERT_TRUE(listed(uuid));
  EXPECT_TRUE(listed(uuid)->alive);

  // Killed under its braces form, the session ends and its exit names it in
  // lower case.
  ASSERT_TRUE(t::pty_kill(services_, "{" + upper(uuid) + "}", std::nullopt).ok());
  EXPECT_TRUE(wait_event(*events_, "pty:exit", "\"" + uuid + "\""));
  // The exit event alone does not prove that the process is gone, so the pid is polled as well.
  EXPECT_TRUE(wait_for([&] { return !process_running(first->pid()); }));
}

TEST_F(DaemonTerminals, AnInterruptEndsTheForegroundProgramAndNotTheShell) {
  const std::string uuid = new_uuid_v7();
  auto out = std::make_shared<RecordingChannel>();
  auto spawned = spawn_session(uuid, out);
  ASSERT_TRUE(spawned && spawned->error.is_null());
  const std::uint32_t shell = spawned->pid();
  // At 600 seconds the program outlasts the test, so its end can be put down to the interrupt.
  ASSERT_TRUE(t::pty_write(services_, uuid, "sleep 600\n", std::nullopt).ok());
  // The interrupt is a typed Ctrl+C: it reaches the program once the program
  // holds the terminal, as a user's would.
  ASSERT_TRUE(wait_for([&] { return platform::foreground_program(shell) == "sleep"; }));
  // The pids are collected before the interrupt, because a program that has ended can no longer be
  // found below the shell. One is expected, the sleep itself.
  const std::vector<std::uint32_t> below = descendants(shell);
  ASSERT_EQ(below.size(), 1u);

  ASSERT_TRUE(t::pty_interrupt(services_, uuid, std::nullopt).ok());
  for (std::uint32_t pid : below) EXPECT_TRUE(wait_for([&] { return !process_running(pid); })) << pid;
  // A shell that hangs would still count as running, so it also has to carry out a new line.
  ASSERT_TRUE(t::pty_write(services_, uuid, "echo after-$((2+3))\n", std::nullopt).ok());
  EXPECT_TRUE(out->wait_text("after-5"));
  EXPECT_TRUE(process_running(shell));
}

TEST_F(DaemonTerminals, TheWriteRoleMovesAndEveryChangeIsAnnounced) {
  const std::string uuid = new_uuid_v7();
  auto spawned = spawn_session(uuid, std::make_shared<RecordingChannel>());
  ASSERT_TRUE(spawned && spawned->error.is_null());
  // Both events carry this connection's id as self. With id 3, the release gives writer null and
  // self 3, and the take gives writer 3 and self 3.
  const std::string self = std::to_string(*client_->own_sink_id());
  // The release comes first because the connection that spawned the session already holds the
  // role. It is sent in upper case, yet the event must name the session in lower case.
  ASSERT_TRUE(t::pty_release_write(services_, upper(uuid), std::nullopt).ok());
  EXPECT_TRUE(wait_event(*events_, "pty:writer", "{\"uuid\":\"" + uuid + "\",\"writer\":null,\"self\":" + self + "}"));
  ASSERT_TRUE(t::pty_take_write(services_, uuid, "local").ok());
  EXPECT_TRUE(
      wait_event(*events_, "pty:writer", "{\"uuid\":\"" + uuid + "\",\"writer\":" + self + ",\"self\":" + self + "}"));
}

TEST_F(DaemonTerminals, AStagedImageIsAFileOnTheDaemonsMachine) {
  // The Base64 text holds the hello compared below. The extension goes in as PNG and has to come
  // out in lower case in the file name.
  auto path = t::stage_image(services_, "aGVsbG8=", "PNG", std::nullopt);
  ASSERT_TRUE(path.ok()) << path.error();
  std::ifstream in(*path);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "hello");
  EXPECT_TRUE(path->ends_with(".png")) << *path;
  std::filesystem::remove(*path);
}

TEST_F(DaemonTerminals, ListKillAllAndDetachAddressEveryNodeAndTheInProcessTerminals) {
  // An in-process terminal from before the daemon was registered.
  services_.daemon->set_client("local", nullptr);
  auto local = spawn_and_wait(services_, *events_, spawn_args(std::make_shared<RecordingChannel>(), "local"));
  ASSERT_TRUE(local && local->error.is_null());
  // From here on new spawns go to the daemon, while the manager keeps the terminal started above
  // under its number.
  services_.daemon->set_client("local", client_);

  const std::string kept = new_uuid_v7(), ended = new_uuid_v7();
  ASSERT_TRUE(spawn_session(kept, std::make_shared<RecordingChannel>())->error.is_null());
  ASSERT_TRUE(spawn_session(ended, std::make_shared<RecordingChannel>())->error.is_null());
  // This session ends by itself, and waiting for its exit gives the listing an ended session to
  // leave out.
  ASSERT_TRUE(t::pty_write(services_, ended, "exit\n", std::nullopt).ok());
  ASSERT_TRUE(wait_event(*events_, "pty:exit", "\"" + ended + "\""));

  // Only alive sessions, daemon sessions first.
  EXPECT_EQ(t::pty_list(services_), (std::vector<PtyRef>{kept, 0u}));
  // Detaching ends neither kind of terminal, so the listing afterwards must be the same as before.
  t::pty_detach(services_, {});
  EXPECT_EQ(t::pty_list(services_), (std::vector<PtyRef>{kept, 0u}));

  t::pty_kill_all(services_);
  // Neither the listing nor the pid is polled, so pty_kill_all may return only once the daemon
  // session has left the list and the in-process shell is gone.
  EXPECT_TRUE(t::pty_list(services_).empty());
  EXPECT_FALSE(process_running(local->pid()));
  // An in-process terminal is named by its number, so the payload is a bare 0, where a daemon
  // session has a quoted UUID.
  EXPECT_TRUE(wait_event(*events_, "pty:exit", "0"));
}

// The program in a terminal's foreground, for a daemon session and for an
// in-process terminal: none at the prompt, the job's name while one runs.
TEST_F(DaemonTerminals, TheForegroundProgramIsTheRunningJob) {
  const std::string uuid = new_uuid_v7();
  auto daemon_out = std::make_shared<RecordingChannel>();
  // This spawn needs the client registered, so it has to come before the registration is removed
  // for the in-process one.
  ASSERT_TRUE(spawn_session(uuid, daemon_out)->error.is_null());
  // In-process terminals run while no daemon is connected.
  services_.daemon->set_client("local", nullptr);
  auto local_out = std::make_shared<RecordingChannel>();
  auto local = spawn_and_wait(services_, *events_, spawn_args(local_out, "local"));
  ASSERT_TRUE(local && local->error.is_null());

  struct Case {
    const char* what;
    PtyRef id;
    std::shared_ptr<RecordingChannel> out;
  };
  // The in-process case has to stay first. No client is registered at this point, and the loop
  // registers it again on reaching the text id, after which calls take the daemon path.
  const std::vector<Case> cases = {{"in-process terminal", local->id(), local_out}, {"daemon session", uuid, daemon_out}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::holds_alternative<std::string>(c.id)) services_.daemon->set_client("local", client_);
    // The shell has read the line and waits at its prompt again.
    ASSERT_TRUE(t::pty_write(services_, c.id, "echo ready-$((6*7))\n", std::nullopt).ok());
    ASSERT_TRUE(c.out->wait_text("ready-42"));
    EXPECT_EQ(t::pty_foreground(services_, c.id), std::nullopt);
    ASSERT_TRUE(t::pty_write(services_, c.id, "sleep 60\n", std::nullopt).ok());
    // The write returns before the shell has started the program, so the name is polled for.
    EXPECT_TRUE(wait_for([&] { return t::pty_foreground(services_, c.id) == "sleep"; }));
  }
  // The daemon knows no such session; a number names no in-process terminal.
  EXPECT_EQ(t::pty_foreground(services_, new_uuid_v7()), std::nullopt);
  EXPECT_EQ(t::pty_foreground(services_, PtyRef{std::uint64_t{99}}), std::nullopt);
}

// One write is one Input frame: a write larger than a frame carries is
// refused in words that say so, and the connection, which never met it,
// goes on serving the next key.
TEST_F(DaemonTerminals, AWriteLargerThanAFrameIsRefusedAsTooLargeAndTheConnectionGoesOn) {
  const std::string uuid = new_uuid_v7();
  auto out = std::make_shared<RecordingChannel>();
  auto spawned = spawn_session(uuid, out);
  ASSERT_TRUE(spawned && spawned->error.is_null());
  // The payload also carries the session's UUID, so the input gets what remains. If the limit were
  // 1000 bytes and the UUID took 16, then 984 bytes would fit and the 985 sent below would be one
  // too many.
  const std::size_t most = protocol::MAX_PAYLOAD - sizeof(protocol::UuidBytes);
  auto refused = t::pty_write(services_, uuid, std::string(most + 1, 'x'), std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "input too large: " + std::to_string(most) + " bytes at most");
  ASSERT_TRUE(t::pty_write(services_, uuid, "echo after-$((3+4))\n", std::nullopt).ok());
  EXPECT_TRUE(out->wait_text("after-7"));
  EXPECT_TRUE(listed(uuid));
}

TEST_F(DaemonTerminals, RefusalsOfTheDaemonPath) {
  struct Case {
    std::string what;
    PtySpawnArgs args;
    std::string want;
  };
  // Builds arguments in which the UUID and the node are the parts that vary. Tokens come from the
  // fixture's counter, so no two of these spawns share one.
  auto with = [&](std::optional<std::string> uuid, std::optional<std::string> node) {
    auto a = spawn_args(std::make_shared<RecordingChannel>(), "ref-" + std::to_string(++tokens_));
    a.uuid = std::move(uuid);
    a.nodeId = std::move(node);
    return a;
  };
  // A missing UUID and a malformed one give different messages. The last case is one digit short,
  // with 11 instead of 12 in its final group.
  const std::vector<Case> spawns = {
      {"no uuid", with(std::nullopt, "local"), "remote feather requires a feather uuid"},
      {"no uuid, no node", with(std::nullopt, std::nullopt), "remote feather requires a feather uuid"},
      {"bad uuid", with("feather-1", std::nullopt), "invalid feather uuid"},
      {"short uuid", with("0190a6c2-0000-7000-8000-00000000001", std::nullopt), "invalid feather uuid"},
  };
  for (const auto& c : spawns) {
    auto outcome = spawn_and_wait(services_, *events_, c.args);
    ASSERT_TRUE(outcome) << c.what;
    // A refused spawn still yields an outcome: the spawned half is null and the error half holds
    // the text.
    EXPECT_TRUE(outcome->spawned.is_null()) << c.what;
    EXPECT_EQ(*outcome->error.as_string(), c.want) << c.what;
  }

  const std::string expected = "expected a uuid on the remote path";
  // The number 0 could name a terminal in process, but with a client registered an id that is no
  // UUID is refused, be it a number or text.
  for (const PtyRef& id : {PtyRef{0u}, PtyRef{std::string("not-a-uuid")}}) {
    // The six calls run as the list is built. The index printed on a failure tells which of them
    // it was.
    const std::vector<Status> got = {
        t::pty_write(services_, id, "x", std::nullopt), t::pty_resize(services_, id, 1, 1, "local"),
        t::pty_interrupt(services_, id, std::nullopt),  t::pty_kill(services_, id, std::nullopt),
        t::pty_take_write(services_, id, std::nullopt), t::pty_release_write(services_, id, "local"),
    };
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_FALSE(got[i].ok()) << i;
      EXPECT_EQ(got[i].error(), expected) << i;
    }
  }
  // A daemon error comes back as its code and message.
  auto unknown = t::pty_take_write(services_, new_uuid_v7(), std::nullopt);
  ASSERT_FALSE(unknown.ok());
  // The UUID is well formed and passes the check above, so this refusal comes from the daemon:
  // nosession is the code and the rest is the message.
  EXPECT_EQ(unknown.error(), "nosession: unknown uuid");
  // None of the refused spawns may have fallen back to a shell in this process.
  EXPECT_TRUE(services_.manager->list_local_ids().empty());
}

}  // namespace
}  // namespace quarn::test
