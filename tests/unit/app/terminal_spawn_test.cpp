// pty_spawn through the dispatcher with no daemon: the shell runs in process,
// its output reaches the channel the page handed over, and the other terminal
// commands find it by the number the spawn result carried.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "client/front_end.h"
#include "dispatch_harness.h"

namespace quarn::test {
namespace {

// What the page would receive: events and the bytes of every channel.
struct PageRecorder : client::EventSink, client::ByteChannel {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> events;
  std::string bytes;
  std::vector<std::uint32_t> opened;

  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(m);
    events.emplace_back(event, std::move(payload));
    // One condition variable serves events and bytes alike, so each waiter is woken and checks its
    // own condition again.
    cv.notify_all();
  }
  bool send(std::span<const std::uint8_t> data) override {
    std::lock_guard lock(m);
    // Chunks are joined, so a text split over two sends is still found.
    bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
    cv.notify_all();
    return true;
  }
  // Answers whether pred came to hold within 20 seconds. pred runs with m held: it may read the
  // members directly but must not lock m, which is not recursive.
  template <class Pred>
  bool wait(Pred pred) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), pred);
  }
  // Takes no lock, so that predicates inside wait can call it. An empty answer means no such event
  // yet; of several, the first wins.
  std::string event_named(std::string_view name) {
    for (const auto& [event, payload] : events)
      if (event == name) return payload;
    return {};
  }
};

TEST(TerminalSpawn, WithoutADaemonTheShellRunsInProcessAndStreamsToItsChannel) {
  auto page = std::make_shared<PageRecorder>();
  app::CommandEnv env = full_env();
  env.events = page;
  // Whatever channel is asked for, the recorder itself is handed out, and the id taken from the
  // page's reference is kept for the check below.
  env.open_channel = [page](app::ChannelRef ref) -> client::ByteChannelPtr {
    std::lock_guard lock(page->m);
    page->opened.push_back(ref.id);
    return page;
  };
  Dispatch d(std::move(env));

  // The null answer carries no terminal id; that comes in the pty:spawn_result event, which
  // repeats the spawn token.
  ASSERT_EQ(d.json("pty_spawn", R"({"cols":80,"rows":24,"onData":"__CHANNEL__:7","spawnToken":"t-1"})"),
            "json: null");
  ASSERT_TRUE(page->wait([&] { return !page->event_named("pty:spawn_result").empty(); }));
  auto result = json::read<json::Value>(page->event_named("pty:spawn_result"));
  ASSERT_TRUE(result.ok());
  const json::Value* spawned = result->find("spawned");
  ASSERT_NE(spawned, nullptr);
  ASSERT_NE(spawned->find("id"), nullptr);
  ASSERT_NE(spawned->find("pid"), nullptr);
  EXPECT_EQ(json::write(*result->find("token")), "\"t-1\"");
  EXPECT_EQ(json::write(*result->find("error")), "null");
  EXPECT_EQ(json::write(*spawned->find("id")), "0");
  EXPECT_EQ(page->opened, std::vector<std::uint32_t>{7});

  EXPECT_EQ(d.json("pty_list"), "json: [0]");
  // The shell has to work out 6*7: an echo of the typed line holds "wired-$((6*7))", so only the
  // command's real output can contain "wired-42".
  EXPECT_EQ(d.json("pty_write", R"({"id":0,"data":"echo wired-$((6*7))\n"})"), "json: null");
  EXPECT_TRUE(page->wait([&] { return page->bytes.find("wired-42") != std::string::npos; })) << page->bytes;

  std::string stats = d.json("pty_stats", R"({"id":0})");
  EXPECT_NE(stats.find("\"pid\":" + json::write(*spawned->find("pid"))), std::string::npos) << stats;

  EXPECT_EQ(d.json("pty_kill", R"({"id":0})"), "json: null");
  // The exit event is awaited first, so the list and the write below meet a terminal that has
  // ended.
  EXPECT_TRUE(page->wait([&] { return !page->event_named("pty:exit").empty(); }));
  EXPECT_EQ(d.json("pty_list"), "json: []");
  EXPECT_EQ(d.json("pty_write", R"({"id":0,"data":"x"})"), "error: terminal not found");
}

TEST(TerminalSpawn, WithoutAPageThereIsNoChannelToSpawnInto) {
  // No event sink or channel opener is passed in here, and the refusal is the command's own
  // answer, not an event.
  Dispatch d;
  EXPECT_EQ(d.json("pty_spawn", R"({"cols":80,"rows":24,"onData":"__CHANNEL__:1","spawnToken":"t"})"),
            "error: pty_spawn is not available in this build");
}

}  // namespace
}  // namespace quarn::test
