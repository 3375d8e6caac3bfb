// What a daemon connection's reader holds of the shell may outlive it: a
// reader that sends while the shell ends, and after, sends into a closed
// outbox, and its wakes find no shell to drain into. Run under the asan
// preset, a send that reached freed memory fails the test there.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/shell_core.h"

namespace quarn::shell {
namespace {

// Runs what the main loop has queued, as the loop would after the end.
void run_pending_sources() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Waits, without a fixed sleep, until `done` holds.
template <typename F>
bool eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(ShellLifetime, AReaderThatSendsWhileTheShellEndsSendsIntoAClosedOutbox) {
  auto core = std::make_shared<ShellCore>();
  install_page_delivery(*core);
  // What the application keeps: the sender and a channel of the page.
  PageSender page = Shell(*core).page();
  Channel channel = page.channel(7);
  std::shared_ptr<PageOutbox> outbox = core->outbox;

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> sent{0};
  std::thread reader([&] {
    // Each turn empties the queue first, so every send wakes the drain.
    while (!stop.load()) {
      (void)outbox->take(1 << 20);
      channel.send_bytes("output");
      page.emit("daemon:state", json::Value(nullptr));
      sent.fetch_add(1);
    }
  });
  ASSERT_TRUE(eventually([&] { return sent.load() > 100; }));
  core.reset();  // the shell ends while the reader sends
  const std::uint64_t at_end = sent.load();
  ASSERT_TRUE(eventually([&] { return sent.load() > at_end + 100; }));
  stop.store(true);
  reader.join();

  // The wakes queued before and after the end find no shell.
  run_pending_sources();
  EXPECT_FALSE(channel.send_bytes("late"));  // the reader learns the page is gone
  EXPECT_FALSE(channel.wait_for_room(1, std::chrono::milliseconds(0)));
  page.emit("daemon:state", json::Value(nullptr));
  EXPECT_EQ(outbox->queued_bytes(), 0u);
  EXPECT_FALSE(outbox->take(1 << 20).has_value());
  EXPECT_EQ(outbox->dropped(), 0u);  // dropped as closed, not as full
}

TEST(ShellLifetime, AWebPaneCommandAfterTheShellEndedRunsNowhereAndIsAnswered) {
  auto core = std::make_shared<ShellCore>();
  WebViews views = Shell(*core).web_views();
  core.reset();
  std::string answer;
  // Off the main thread: the command is queued for the loop.
  std::thread caller([&] {
    views.run({"webview_close", "pane"}, Responder([&](CommandAnswer a) { answer = a.text; }));
  });
  caller.join();
  run_pending_sources();
  EXPECT_EQ(answer, "command dropped its answer");
}

}  // namespace
}  // namespace quarn::shell
