#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "json/utf8.h"
#include "shell/page_outbox.h"

namespace quarn::shell {
namespace {

constexpr std::string_view kHead = "{const q=window.__QUARN__;if(q){";
constexpr std::string_view kTail = "}}";

// A script's statements, or "bytes <channel>: <list>" for a byte delivery.
std::string body(const std::optional<PageOutbox::Delivery>& d) {
  EXPECT_TRUE(d.has_value());
  if (!d) return {};
  if (d->is_bytes) return "bytes " + std::to_string(d->channel) + ": " + d->base64_list;
  const std::string& script = d->script;
  EXPECT_TRUE(script.starts_with(kHead)) << script;
  EXPECT_TRUE(script.ends_with(kTail)) << script;
  return script.substr(kHead.size(), script.size() - kHead.size() - kTail.size());
}

std::size_t size_of(const PageOutbox::Delivery& d) { return d.is_bytes ? d.base64_list.size() : d.script.size(); }

TEST(PageOutbox, KeepsEventsAndChannelMessagesInOneOrder) {
  int wakes = 0;
  PageOutbox box([&] { ++wakes; });
  box.emit("a", json::Value(1));
  box.channel_json(3, json::Value("x"));
  box.channel_json(3, json::Value(2));
  box.channel_bytes(3, std::string_view("\x00\xff", 2));
  box.channel_bytes(3, "hi");
  box.channel_bytes(4, "hi");
  box.channel_json(3, json::Value("y"));
  box.emit("win:\"q\"", json::Value(nullptr));
  EXPECT_EQ(wakes, 1);  // only the first send of a burst schedules a drain
  EXPECT_EQ(body(box.take(1 << 20)), "q.event(\"a\",1);q.channel(3,[{j:\"x\"},{j:2}]);");
  EXPECT_EQ(body(box.take(1 << 20)), "bytes 3: AP8=,aGk=");
  EXPECT_EQ(body(box.take(1 << 20)), "bytes 4: aGk=");
  EXPECT_EQ(body(box.take(1 << 20)), "q.channel(3,[{j:\"y\"}]);q.event(\"win:\\\"q\\\"\",null);");
  EXPECT_FALSE(box.take(1 << 20));
  EXPECT_EQ(box.queued_bytes(), 0u);
  box.emit("b", json::Value(2));
  EXPECT_EQ(wakes, 2);
}

TEST(PageOutbox, SplitsLongQueuesIntoBoundedScriptsWithoutLosingOrder) {
  PageOutbox box([] {});
  std::string chunk(3000, 'z');  // 4000 Base64 characters per message
  for (int i = 0; i < 100; ++i) {
    box.channel_bytes(1, chunk);
    if (i % 10 == 9) box.emit("tick", json::Value(i));
  }
  // Every message and tick comes once, each tick after its ten messages.
  std::size_t messages = 0;
  int ticks = 0, deliveries = 0;
  while (auto d = box.take(16 * 1024)) {
    EXPECT_LE(size_of(*d), 16u * 1024 + 64);
    ++deliveries;
    if (d->is_bytes) {
      messages += 1 + std::count(d->base64_list.begin(), d->base64_list.end(), ',');
    } else {
      EXPECT_EQ(body(d), "q.event(\"tick\"," + std::to_string(ticks * 10 + 9) + ");");
      EXPECT_EQ(messages, static_cast<std::size_t>(ticks * 10 + 10));
      ++ticks;
    }
  }
  EXPECT_EQ(messages, 100u);
  EXPECT_EQ(ticks, 10);
  EXPECT_GT(deliveries, 30);
}

TEST(PageOutbox, AMessageLargerThanTheLimitTravelsAlone) {
  PageOutbox box([] {});
  box.emit("small", json::Value(0));
  box.channel_bytes(2, std::string(9000, 'a'));
  box.emit("after", json::Value(1));
  box.channel_bytes(2, "a");
  EXPECT_EQ(body(box.take(1000)), "q.event(\"small\",0);");
  auto big = box.take(1000);
  ASSERT_TRUE(big && big->is_bytes);
  EXPECT_EQ(big->base64_list.size(), 12000u);
  EXPECT_EQ(body(box.take(1000)), "q.event(\"after\",1);");
  EXPECT_EQ(body(box.take(1000)), "bytes 2: YQ==");
}

TEST(PageOutbox, SendersOnManyThreadsEachKeepTheirOrder) {
  PageOutbox box([] {});
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&box, t] {
      for (int i = 0; i < kEach; ++i) box.channel_json(static_cast<ChannelId>(t), json::Value(i));
    });
  }
  for (auto& th : threads) th.join();
  std::string all;
  while (auto d = box.take(4096)) all += body(d);
  for (int t = 0; t < kThreads; ++t) {
    int expected = 0;
    std::string head = "q.channel(" + std::to_string(t) + ",[";
    for (std::size_t at = all.find(head); at != std::string::npos; at = all.find(head, at + 1)) {
      std::size_t end = all.find("]);", at);
      std::string list = all.substr(at + head.size(), end - at - head.size());
      std::size_t p = 0;
      while ((p = list.find("{j:", p)) != std::string::npos) {
        p += 3;
        EXPECT_EQ(std::stoi(list.substr(p)), expected);
        ++expected;
      }
    }
    EXPECT_EQ(expected, kEach) << "thread " << t;
  }
}

// A terminal's output comes in reads of a few KiB; the page takes it as one
// buffer per run, every byte in order, at most kJoinedBytes each.
TEST(PageOutbox, RawBytesOfOneChannelJoinIntoOneMessagePerRun) {
  PageOutbox box([] {});
  box.take_raw_bytes();
  std::string sent;
  for (int i = 0; i < 200; ++i) {
    std::string piece(4000, static_cast<char>('a' + i % 26));
    piece += std::to_string(i);
    sent += piece;
    box.channel_bytes(5, piece);
  }
  box.channel_bytes(6, "other");
  box.channel_bytes(5, "after");
  std::string got;
  std::vector<std::size_t> sizes;
  while (auto d = box.take(1 << 20)) {
    ASSERT_TRUE(d->is_bytes && d->raw);
    if (d->channel == 6) {
      EXPECT_EQ(d->bytes, "other");
      EXPECT_EQ(got, sent);  // the other channel's message keeps its place
      got += "|";
      continue;
    }
    EXPECT_EQ(d->channel, 5u);
    EXPECT_LE(d->bytes.size(), PageOutbox::kJoinedBytes);
    sizes.push_back(d->bytes.size());
    got += d->bytes;
  }
  EXPECT_EQ(got, sent + "|after");
  // 800 KB in runs of at most 256 KiB: four deliveries, and "after" a fifth.
  EXPECT_EQ(sizes.size(), 5u);
  EXPECT_EQ(box.queued_bytes(), 0u);
}

TEST(PageOutbox, AnEventThatSaysTheNewestFiguresReplacesTheOneStillQueued) {
  PageOutbox box([] {});
  box.emit("window:resized", json::Value(1));
  box.emit("pty:exit", json::Value("u1"));
  box.emit("window:scale-changed", json::Value(1));
  box.emit("window:resized", json::Value(2));
  box.emit("window:scale-changed", json::Value(2));
  box.emit("window:resized", json::Value(3));
  EXPECT_EQ(body(box.take(1 << 20)),
            "q.event(\"pty:exit\",\"u1\");"
            "q.event(\"window:scale-changed\",2);"
            "q.event(\"window:resized\",3);");
  EXPECT_FALSE(box.take(1 << 20));
  EXPECT_EQ(box.queued_bytes(), 0u);
  // Once delivered, the next one is queued again.
  box.emit("window:resized", json::Value(4));
  EXPECT_EQ(body(box.take(1 << 20)), "q.event(\"window:resized\",4);");
}

// A node's states are steps: a lost link is published offline and then
// reconnecting at once, and the page must see the offline too.
TEST(PageOutbox, EveryNodeStateReachesThePageInTheOrderSent) {
  PageOutbox box([] {});
  auto node_state = [](const char* id, const char* status) {
    json::Object o;
    o.insert_or_assign("nodeId", json::Value(id));
    o.insert_or_assign("status", json::Value(status));
    return json::Value(std::move(o));
  };
  box.emit("node:state", node_state("n1", "online"));
  box.emit("node:state", node_state("n1", "offline"));
  box.emit("window:resized", json::Value(1));
  box.emit("node:state", node_state("n2", "online"));
  box.emit("node:state", node_state("n1", "reconnecting"));
  box.emit("window:resized", json::Value(2));
  EXPECT_EQ(body(box.take(1 << 20)),
            "q.event(\"node:state\",{\"nodeId\":\"n1\",\"status\":\"online\"});"
            "q.event(\"node:state\",{\"nodeId\":\"n1\",\"status\":\"offline\"});"
            "q.event(\"node:state\",{\"nodeId\":\"n2\",\"status\":\"online\"});"
            "q.event(\"node:state\",{\"nodeId\":\"n1\",\"status\":\"reconnecting\"});"
            "q.event(\"window:resized\",2);");
  EXPECT_FALSE(box.take(1 << 20));
}

TEST(PageOutbox, PastItsBoundItDropsAndCountsUntilThePageTakesAgain) {
  PageOutbox box([] {}, 10'000);
  box.take_raw_bytes();
  box.channel_bytes(1, std::string(6000, 'x'));
  box.channel_bytes(2, std::string(6000, 'y'));  // would pass the bound
  box.emit("pty:exit", json::Value("u1"));
  box.channel_json(3, json::Value("z"));
  box.emit("window:resized", json::Value(7));  // the newest state always gets a place
  EXPECT_EQ(box.dropped(), 1u);
  EXPECT_LE(box.queued_bytes(), 10'000u + 64);
  auto first = box.take(1 << 20);
  ASSERT_TRUE(first && first->raw);
  EXPECT_EQ(first->bytes.size(), 6000u);
  EXPECT_EQ(body(box.take(1 << 20)),
            "q.event(\"pty:exit\",\"u1\");q.channel(3,[{j:\"z\"}]);q.event(\"window:resized\",7);");
  box.channel_bytes(2, std::string(6000, 'y'));
  EXPECT_EQ(box.dropped(), 1u);
  EXPECT_EQ(box.queued_bytes(), 6000u);
}

TEST(PageOutbox, EventsThatReplaceEachOtherHoldOnePlaceEachWhileThePageTakesNothing) {
  PageOutbox box([] {}, 10'000);
  json::Object point;
  point.insert_or_assign("x", json::Value(1));
  point.insert_or_assign("y", json::Value(2));
  const json::Value at(std::move(point));
  for (int i = 0; i < 100'000; ++i) {
    box.emit("window:drag-over", at);
    box.emit("window:resized", json::Value(i));
    if (i == 50) box.emit("pty:exit", json::Value("u1"));
  }
  // Two states and one event hold the queue: the replaced copies' text went
  // at once, and their places go together once they are many.
  EXPECT_LT(box.queued_bytes(), 200u);
  EXPECT_LE(box.queued_items(), 200u);
  EXPECT_EQ(box.dropped(), 0u);
  EXPECT_EQ(body(box.take(1 << 20)),
            "q.event(\"pty:exit\",\"u1\");q.event(\"window:drag-over\",{\"x\":1,\"y\":2});"
            "q.event(\"window:resized\",99999);");
  EXPECT_EQ(box.queued_items(), 0u);
}

TEST(PageOutbox, AFirstStateWaitsItsTurnAtTheBoundAndBytesRefusedThereSaySo) {
  PageOutbox box([] {}, 1000);
  box.take_raw_bytes();
  EXPECT_TRUE(box.has_room(1000));
  EXPECT_TRUE(box.channel_bytes(1, std::string(990, 'x')));
  EXPECT_FALSE(box.has_room(11));
  EXPECT_FALSE(box.channel_bytes(2, std::string(20, 'y')));
  box.emit("window:resized", json::Value(1));  // a first copy: no place
  EXPECT_EQ(box.dropped(), 2u);
  EXPECT_EQ(box.queued_bytes(), 990u);
  // A sender waiting for room goes on once the page takes.
  std::thread sender([&] { EXPECT_TRUE(box.wait_for_room(20, std::chrono::hours(1))); });
  ASSERT_TRUE(box.take(1 << 20));
  sender.join();
  EXPECT_TRUE(box.channel_bytes(2, std::string(20, 'y')));
  box.close();
  EXPECT_FALSE(box.channel_bytes(2, "z"));
  EXPECT_FALSE(box.wait_for_room(1, std::chrono::seconds(30)));
}

TEST(PageOutbox, AClosedOutboxDropsEverything) {
  int wakes = 0;
  PageOutbox box([&] { ++wakes; });
  box.emit("a", json::Value(1));
  box.close();
  box.emit("b", json::Value(2));
  box.channel_bytes(1, "x");
  EXPECT_FALSE(box.take(1 << 20));
  EXPECT_EQ(wakes, 1);
}

TEST(PageOutbox, ChannelArgumentsAreRecognisedExactly) {
  EXPECT_EQ(parse_channel_arg(json::Value("__CHANNEL__:17")), 17u);
  for (const json::Value& bad : {json::Value("__CHANNEL__:"), json::Value("__CHANNEL__:1x"),
                                 json::Value("__CHANNEL__:-1"), json::Value("__channel__:1"),
                                 json::Value("__CHANNEL__:99999999999"), json::Value(17)}) {
    EXPECT_FALSE(parse_channel_arg(bad));
  }
}

// A watched folder's event naming a file that is not UTF-8 goes out in the
// same script as the events around it; the script is valid UTF-8, so the
// page runs all of it and the name arrives as its bytes' escapes.
TEST(PageOutbox, AnEventWithBytesThatAreNotUtf8TravelsWithItsNeighbours) {
  PageOutbox box([] {});
  json::Object paths;
  paths.insert_or_assign("paths", json::Value(json::Value::Array{json::Value("/w/w\xff.txt"), json::Value("/w/plain3.txt")}));
  box.emit("pty:exit", json::Value("before"));
  box.channel_json(7, json::Value(std::move(paths)));
  box.emit("pty:spawn_result", json::Value("after"));
  auto d = box.take(1 << 20);
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(json::is_valid_utf8(d->script));
  EXPECT_EQ(body(d), R"(q.event("pty:exit","before");q.channel(7,[{j:{"paths":["/w/w\udcff.txt","/w/plain3.txt"]}}]);)"
                     R"(q.event("pty:spawn_result","after");)");
}

}  // namespace
}  // namespace quarn::shell
