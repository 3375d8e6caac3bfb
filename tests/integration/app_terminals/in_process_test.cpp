// Terminals the application runs itself, with real shells on real ptys:
// output on the channel, the end as pty:exit, ids, stopping, interrupts and
// every refusal of the in-process path.

#include <gtest/gtest.h>

#include <thread>

#include "app/pty/terminal_manager.h"
#include "app/terminals/output_credits.h"
#include "support/daemon_process.h"
#include "terminal_harness.h"

namespace quarn::test {
namespace {

using namespace std::chrono_literals;
namespace t = app::terminals;

// With no daemon client connected, spawns run as child shells under the terminal manager and are
// named by numbers counted from 0. Spawn outcomes and exits arrive in the event sink, while a
// reader passes output to the recording channel and pauses when credits or a full queue hold it
// back. Where output must be told apart from the echo of the typed line, the command prints a
// computed value such as $((6*7)). Processes are checked right after a kill returns, so a kill has
// to wait for the shell's end, whereas the effect of an interrupt is polled.
TEST_F(TerminalTest, WithoutADaemonTheShellRunsInProcessAndStreamsToItsChannel) {
  auto out = std::make_shared<RecordingChannel>();
  auto spawned = spawn_and_wait(services_, *events_, spawn_args(out, "tok-a"));
  ASSERT_TRUE(spawned);
  ASSERT_TRUE(spawned->error.is_null()) << *spawned->error.as_string();
  EXPECT_EQ(spawned->id(), PtyRef{0u});
  EXPECT_TRUE(process_running(spawned->pid()));
  EXPECT_EQ(*spawned->field("reused")->as_bool(), false);
  EXPECT_TRUE(spawned->field("epoch")->is_null());
  EXPECT_EQ(*spawned->field("fromOffset")->as_u64(), 0u);

  ASSERT_TRUE(t::pty_write(services_, 0u, "echo mark-$((6*7)) $TERM\n", std::nullopt).ok());
  ASSERT_TRUE(out->wait_text("mark-42 xterm-256color"));
  // A chunk may not be larger than one read of the terminal.
  for (const auto& chunk : out->chunks.items()) EXPECT_LE(chunk.size(), app::kLocalReadBuffer);

  ASSERT_TRUE(t::pty_resize(services_, 0u, 101, 33, "local").ok());
  ASSERT_TRUE(t::pty_write(services_, 0u, "stty size\n", "local").ok());
  // stty prints rows before columns, so a resize to 101 columns and 33 rows reads as "33 101".
  EXPECT_TRUE(out->wait_text("33 101"));
  // Nothing to send still reaches the terminal without a failure.
  EXPECT_TRUE(t::pty_write(services_, 0u, "", std::nullopt).ok());
}

// No ring stands behind an in-process terminal: while the page is behind,
// its console is not read and the shell waits, as under a slow terminal.
TEST_F(TerminalTest, AnInProcessShellWaitsWhileThePageIsBehindAndGoesOnWhenItCatchesUp) {
  // The credits have to be in place before the spawn, so that the reader is held to them from its
  // first output.
  services_.credits = std::make_shared<t::OutputCredits>();
  auto out = std::make_shared<RecordingChannel>();
  auto args = spawn_args(out, "flood");
  // Credit is counted under this channel number, so the report further down has to name 7 as well.
  args.onDataChannel = 7;
  auto spawned = spawn_and_wait(services_, *events_, std::move(args));
  ASSERT_TRUE(spawned && spawned->error.is_null());
  auto received = [&] {
    std::size_t n = 0;
    for (const auto& chunk : out->chunks.items()) n += chunk.size();
    return n;
  };
  const std::size_t high = client::OutputCredit::kHighMark;
  // yes does not stop by itself, so a pause in the output comes from the credit limit and not from
  // the program.
  ASSERT_TRUE(t::pty_write(services_, 0u, "yes flood-line\n", std::nullopt).ok());
  ASSERT_TRUE(out->wait_text("flood-line"));
  // The reader is expected to pause only after passing the mark, so the test waits for that before
  // it measures.
  ASSERT_TRUE(out->chunks.wait_for([&](const auto& chunks) {
    std::size_t n = 0;
    for (const auto& c : chunks) n += c.size();
    return n > high;
  }));
  // Whatever time passes, no more than one read beyond the mark arrives.
  std::this_thread::sleep_for(300ms);
  // Taken once and reused: the page later reports this amount as received, and the second flood is
  // measured from it.
  const std::size_t held = received();
  // The read that crosses the mark is still delivered whole. If the mark were 1000 and the buffer
  // 64, a reader standing at 1000 could bring the sum to 1064 before it pauses.
  EXPECT_LE(held, high + app::kLocalReadBuffer);
  // Typing still reaches the shell: Ctrl+C ends the flood once the page
  // lets output through again.
  ASSERT_TRUE(t::pty_write(services_, 0u, "\x03" "echo after-$((6*7))\n", std::nullopt).ok());
  // Reporting all the bytes held so far clears the backlog, which lets the reader go on to the
  // output behind it.
  services_.credits->report(7, held);
  EXPECT_TRUE(out->wait_text("after-42"));
  // Stopping a terminal whose reader waits for the page ends it at once.
  ASSERT_TRUE(t::pty_write(services_, 0u, "yes flood-again\n", std::nullopt).ok());
  // The page has confirmed no more than held bytes, so the reader pauses again beyond held + high:
  // with 1050 held and a mark of 1000, past 2050. Waiting for this means the kill meets a reader
  // that is at its limit.
  ASSERT_TRUE(out->chunks.wait_for([&](const auto& chunks) {
    std::size_t n = 0;
    for (const auto& c : chunks) n += c.size();
    return n > held + high;
  }));
  ASSERT_TRUE(t::pty_kill(services_, 0u, std::nullopt).ok());
  EXPECT_TRUE(wait_event(*events_, "pty:exit", "0"));
}

// The page's queue may be full too: the reader keeps what it read and sends
// it once there is room, and the terminal lives on.
TEST_F(TerminalTest, AnInProcessTerminalKeepsItsOutputWhileThePagesQueueIsFull) {
  auto out = std::make_shared<RecordingChannel>();
  // Set before the spawn, so that even the first output of the shell is refused.
  out->set_full(true);
  auto spawned = spawn_and_wait(services_, *events_, spawn_args(out, "full"));
  ASSERT_TRUE(spawned && spawned->error.is_null());
  ASSERT_TRUE(t::pty_write(services_, 0u, "echo kept-$((6*7))\n", std::nullopt).ok());
  // A recorded refusal proves that the reader tried to send. Without this wait, zero bytes
  // received could just mean that the shell had not printed anything yet.
  ASSERT_TRUE(out->refused.wait_for([](const auto& sizes) { return !sizes.empty(); }));
  EXPECT_EQ(out->received, 0u);
  out->set_full(false);
  EXPECT_TRUE(out->wait_text("kept-42"));
  // A full queue must not be taken for the end of the terminal.
  EXPECT_EQ(count_events(*events_, "pty:exit", "0"), 0u);
  ASSERT_TRUE(t::pty_write(services_, 0u, "echo still-$((6*7))\n", std::nullopt).ok());
  EXPECT_TRUE(out->wait_text("still-42"));
}

TEST_F(TerminalTest, IdsCountFromZeroAndAreNeverReused) {
  auto first = spawn_and_wait(services_, *events_, spawn_args(std::make_shared<RecordingChannel>(), "1"));
  ASSERT_TRUE(first && first->error.is_null());
  EXPECT_EQ(first->id(), PtyRef{0u});
  // Once terminal 0 is gone its number is free, which is the case where a reuse would show. With
  // reuse, a late "pty:exit 0" could be read as the end of the new terminal.
  ASSERT_TRUE(t::pty_kill(services_, 0u, std::nullopt).ok());
  auto second = spawn_and_wait(services_, *events_, spawn_args(std::make_shared<RecordingChannel>(), "2"));
  ASSERT_TRUE(second && second->error.is_null());
  EXPECT_EQ(second->id(), PtyRef{1u});
  EXPECT_EQ(t::pty_list(services_), std::vector<PtyRef>{1u});
}

TEST_F(TerminalTest, AShellThatEndsReportsItsNumberAndStaysListedUntilKilled) {
  auto out = std::make_shared<RecordingChannel>();
  auto spawned = spawn_and_wait(services_, *events_, spawn_args(out, "t"));
  ASSERT_TRUE(spawned && spawned->error.is_null());
  ASSERT_TRUE(t::pty_write(services_, 0u, "echo bye; exit 3\n", std::nullopt).ok());
  ASSERT_TRUE(wait_event(*events_, "pty:exit", "0"));
  EXPECT_TRUE(out->wait_text("bye"));
  // Its status comes just before its end, as a daemon session's does, so
  // the page can tell a failed start from a shell that ended well.
  std::vector<std::string> ending;
  for (const auto& e : without_end_times(events_->events.items())) {
    // The prefix test matches both pty:exit-status and pty:exit, so comparing the whole list below
    // fixes their order and shows that each came once.
    if (e.name.rfind("pty:exit", 0) == 0) ending.push_back(e.name + " " + e.payload);
  }
  EXPECT_EQ(ending, (std::vector<std::string>{"pty:exit-status {\"id\":0,\"code\":3}", "pty:exit 0"}));
  // The shell has ended, but its entry stays until pty_kill removes it.
  EXPECT_EQ(t::pty_list(services_), std::vector<PtyRef>{0u});
  EXPECT_EQ(t::pty_list_json(t::pty_list(services_)), "[0]");
  ASSERT_TRUE(t::pty_kill(services_, 0u, std::nullopt).ok());
  EXPECT_TRUE(t::pty_list(services_).empty());
  // Killing a terminal whose shell has already ended must not announce the end a second time.
  EXPECT_EQ(count_events(*events_, "pty:exit", "0"), 1u);
}

TEST_F(TerminalTest, TerminalsStopOneByOneAndAllTogether) {
  std::vector<std::uint32_t> pids;
  for (int i = 0; i < 3; ++i) {
    auto spawned = spawn_and_wait(services_, *events_, spawn_args(std::make_shared<RecordingChannel>(), std::to_string(i)));
    ASSERT_TRUE(spawned && spawned->error.is_null());
    pids.push_back(spawned->pid());
  }
  // Stopping number 1 while its neighbours run shows that a kill touches just the terminal it
  // names.
  ASSERT_TRUE(t::pty_kill(services_, 1u, std::nullopt).ok());
  EXPECT_FALSE(process_running(pids[1]));
  EXPECT_TRUE(process_running(pids[0]));
  EXPECT_TRUE(wait_event(*events_, "pty:exit", "1"));

  t::pty_kill_all(services_);
  EXPECT_FALSE(process_running(pids[0]));
  EXPECT_FALSE(process_running(pids[2]));
  EXPECT_TRUE(wait_event(*events_, "pty:exit", "0"));
  EXPECT_TRUE(wait_event(*events_, "pty:exit", "2"));
  EXPECT_TRUE(t::pty_list(services_).empty());

  // Nothing left: the stop returns without waiting a poll.
  auto before = std::chrono::steady_clock::now();
  services_.manager->stop_all_sessions();
  EXPECT_LT(std::chrono::steady_clock::now() - before, app::kStopPoll);
}

TEST_F(TerminalTest, AShellIgnoringTheHangUpIsKilledAfterTheGracePeriod) {
  // An empty trap action makes the shell ignore the hang-up, and programs it starts inherit that,
  // so this terminal does not end until it is killed by force.
  use_shell_script("stubborn.sh", "trap '' HUP\necho ready\nwhile :; do sleep 1; done");
  auto out = std::make_shared<RecordingChannel>();
  auto spawned = spawn_and_wait(services_, *events_, spawn_args(out, "s"));
  ASSERT_TRUE(spawned && spawned->error.is_null());
  // The script prints ready after setting the trap. A kill sent earlier could meet a shell that
  // still ends on the hang-up, and the test would measure nothing.
  ASSERT_TRUE(out->wait_text("ready"));
  auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(t::pty_kill(services_, 0u, std::nullopt).ok());
  auto took = std::chrono::steady_clock::now() - before;
  // The lower bound shows that the full grace period was given, the upper one that the forced kill
  // follows soon after. If the grace were 3 s, the call would have to take at least 3 s and less
  // than 5 s.
  EXPECT_GE(took, app::kStopGrace);
  EXPECT_LT(took, app::kStopGrace + 2s);
  EXPECT_FALSE(process_running(spawned->pid()));
  EXPECT_TRUE(wait_event(*events_, "pty:exit", "0"));
}

TEST_F(TerminalTest, AShellThatAnswersTheHangUpIsReleasedWithoutWaitingForTheGrace) {
  auto spawned = spawn_and_wait(services_, *events_, spawn_args(std::make_shared<RecordingChannel>(), "h"));
  ASSERT_TRUE(spawned && spawned->error.is_null());
  auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(t::pty_kill(services_, 0u, std::nullopt).ok());
  // A stop that slept for the whole grace period would fail here; it has to notice that the shell
  // has gone.
  EXPECT_LT(std::chrono::steady_clock::now() - before, app::kStopGrace);
  EXPECT_FALSE(process_running(spawned->pid()));
}

TEST_F(TerminalTest, AnInterruptEndsEveryDescendantOfTheShellButNotTheShell) {
  auto out = std::make_shared<RecordingChannel>();
  auto spawned = spawn_and_wait(services_, *events_, spawn_args(out, "i"));
  ASSERT_TRUE(spawned && spawned->error.is_null());
  const std::uint32_t shell = spawned->pid();
  // A child with a grandchild of its own, and a pipeline beside it.
  ASSERT_TRUE(t::pty_write(services_, 0u, "sh -c 'sleep 600; true' | cat\n", std::nullopt).ok());
  std::vector<std::uint32_t> below;
  // The three are sh, its sleep, and cat. The "; true" after the sleep keeps sh from replacing
  // itself with its last command, which would leave two. The condition assigns to below on each
  // try, so it ends up holding the pids of the successful one.
  ASSERT_TRUE(wait_for([&] { return (below = descendants(shell)).size() >= 3; }));

  ASSERT_TRUE(t::pty_interrupt(services_, 0u, std::nullopt).ok());
  for (std::uint32_t pid : below) EXPECT_TRUE(wait_for([&] { return !process_running(pid); })) << pid;
  EXPECT_TRUE(process_running(shell));
  ASSERT_TRUE(t::pty_write(services_, 0u, "echo still-$((2+3))\n", std::nullopt).ok());
  EXPECT_TRUE(out->wait_text("still-5"));
}

TEST_F(TerminalTest, TheShellStartsInTheProfileFolderWhenItsFolderIsMissing) {
  struct Case {
    std::optional<std::string> cwd;
    std::string want;
  };
  const std::string home = (root_.path() / "home").string();
  // A folder that exists is used as given, while a missing one leads to the profile folder and not
  // to a failed spawn.
  const std::vector<Case> cases = {
      {home, home},
      {(root_.path() / "missing").string(), (root_.path() / "profile").string()},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto out = std::make_shared<RecordingChannel>();
    auto args = spawn_args(out, "cwd" + std::to_string(i));
    args.cwd = cases[i].cwd;
    auto spawned = spawn_and_wait(services_, *events_, args);
    ASSERT_TRUE(spawned && spawned->error.is_null());
    // The colons on both sides keep a longer path that merely begins with the wanted one from
    // matching. The id is read from the outcome because the first terminal is still running in the
    // second round, so the number is no longer 0.
    ASSERT_TRUE(t::pty_write(services_, spawned->id(), "echo \"at:$(pwd):\"\n", std::nullopt).ok());
    EXPECT_TRUE(out->wait_text("at:" + cases[i].want + ":")) << out->text();
  }
}

TEST_F(TerminalTest, RefusalsOfTheInProcessPath) {
  auto spawned = spawn_and_wait(services_, *events_, spawn_args(std::make_shared<RecordingChannel>(), "r"));
  ASSERT_TRUE(spawned && spawned->error.is_null());
  const std::string uuid = "0190a6c2-0000-7000-8000-000000000001";
  struct Case {
    std::string what;
    // Holds a result, not a call: all the calls have already run, against the one live terminal,
    // when the list below is complete.
    Status got;
    std::optional<std::string> want;  // none: success
  };
  // A node that is configured but not connected leads to the in-process
  // path just as no node does.
  const std::optional<std::string> remote = "node-7";
  // Write and resize fail on an unknown id of either kind. Kill refuses a text id but accepts a
  // number without a terminal, so killing twice is no error. Interrupts and the two write role
  // calls succeed in each of these cases.
  const std::vector<Case> cases = {
      {"write unknown number", t::pty_write(services_, 9u, "x", std::nullopt), "terminal not found"},
      {"write text id", t::pty_write(services_, uuid, "x", remote), "terminal not found"},
      {"resize unknown number", t::pty_resize(services_, 9u, 10, 10, std::nullopt), "terminal not found"},
      {"resize text id", t::pty_resize(services_, uuid, 10, 10, remote), "terminal not found"},
      {"kill text id", t::pty_kill(services_, uuid, std::nullopt), "terminal not found"},
      {"kill unknown number", t::pty_kill(services_, 9u, std::nullopt), std::nullopt},
      {"interrupt unknown number", t::pty_interrupt(services_, 9u, std::nullopt), std::nullopt},
      {"interrupt text id", t::pty_interrupt(services_, uuid, remote), std::nullopt},
      {"take write", t::pty_take_write(services_, uuid, remote), std::nullopt},
      {"release write", t::pty_release_write(services_, 0u, std::nullopt), std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.want) {
      ASSERT_FALSE(c.got.ok()) << c.what;
      EXPECT_EQ(c.got.error(), *c.want) << c.what;
    } else {
      EXPECT_TRUE(c.got.ok()) << c.what << ": " << c.got.error();
    }
  }
  auto staged = t::stage_image(services_, "aGk=", "png", remote);
  ASSERT_FALSE(staged.ok());
  // Staging has no in-process counterpart, so it is refused where a take or release of the write
  // role would quietly succeed.
  EXPECT_EQ(staged.error(), "image paste requires a connected node");
  // Terminal 0 is untouched by all of it.
  EXPECT_EQ(t::pty_list(services_), std::vector<PtyRef>{0u});
  EXPECT_TRUE(process_running(spawned->pid()));
}

TEST_F(TerminalTest, ARemoteNodeThatCannotBeReachedReportsAnErrorAndStartsNoShell) {
  std::vector<std::string> asked;
  // Notes each node it is asked for and returns an empty client pointer, the answer for a node
  // that cannot be reached.
  services_.resolve_remote = [&](std::string_view node) {
    asked.emplace_back(node);
    return client::DaemonClientPtr();
  };
  auto args = spawn_args(std::make_shared<RecordingChannel>(), "far");
  args.nodeId = "node-7";
  args.uuid = "0190a6c2-0000-7000-8000-000000000001";
  auto outcome = spawn_and_wait(services_, *events_, args);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->spawned.is_null());
  EXPECT_EQ(*outcome->error.as_string(), "node node-7 cannot be reached");
  // The node is looked up once, with no second try before the error is reported.
  EXPECT_EQ(asked, std::vector<std::string>{"node-7"});
  // A spawn meant for another node must not turn into a shell on this machine, where the user's
  // commands would run in the wrong place.
  EXPECT_TRUE(t::pty_list(services_).empty());
}

}  // namespace
}  // namespace quarn::test
