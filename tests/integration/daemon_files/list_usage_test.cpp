// List through the real daemon: every session with the CPU and memory of
// its shell's whole process tree, a busy one's CPU far above an idle one's.
#include <unistd.h>

#include "file_session.h"
#include "integration/daemon_sessions/session_steps.h"
#include "protocol/listing.h"
#include "protocol/session_replies.h"
#include "protocol/session_requests.h"

namespace quarn::test {
namespace {

constexpr const char* kBusy = "0190A6C2-3333-7000-8000-00000000000C";  // upper case on purpose
constexpr const char* kIdle = "0190a6c2-4444-7000-8000-00000000000d";

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::optional<protocol::ListReply> list(Client& c, std::uint32_t id) {
  if (!c.send(FrameTag::List, "{\"id\":" + std::to_string(id) + ",\"op\":\"list\"}")) return std::nullopt;
  return c.expect_json<protocol::ListReply>(FrameTag::ListReply);
}

const protocol::SessionInfo* find(const protocol::ListReply& reply, const std::string& uuid) {
  for (const auto& s : reply.sessions) {
    if (s.uuid == uuid) return &s;
  }
  return nullptr;
}

TEST(ListUsage, EmptyDaemonListsNothing) {
  FileSession s;
  ASSERT_TRUE(s.ready()) << s.daemon().stderr_text();
  EXPECT_EQ(shown(s.call(FrameTag::List, "{\"id\":5,\"op\":\"list\"}")),
            std::to_string(static_cast<int>(FrameTag::ListReply)) + ":{\"id\":5,\"sessions\":[]}");
  EXPECT_EQ(shown(s.call(FrameTag::List, "[")),
            std::to_string(static_cast<int>(FrameTag::ListReply)) + ":{\"id\":0,\"sessions\":[]}");
}

TEST(ListUsage, EveryHandshakeCarriesTheSameMachine) {
  FileSession s;
  ASSERT_TRUE(s.ready()) << s.daemon().stderr_text();
  std::vector<protocol::SystemInfo> seen;
  for (int i = 0; i < 2; ++i) {
    Client c(s.daemon().socket_path());
    auto ok = greet(c);
    ASSERT_TRUE(ok && ok->system);
    seen.push_back(*ok->system);
  }
  EXPECT_EQ(seen[0].platform, "linux");
  EXPECT_FALSE(seen[0].arch.empty());
  EXPECT_GT(seen[0].logicalCores, 0u);
  EXPECT_GT(seen[0].totalMemoryBytes, 0u);
  EXPECT_GT(seen[0].uptimeSecs, 0u);
  seen[1].uptimeSecs = seen[0].uptimeSecs;
  EXPECT_EQ(json::write(seen[0]), json::write(seen[1]));
}

TEST(ListUsage, BusyTreeShowsCpuWellAboveAnIdleOne) {
  FileSession s;
  ASSERT_TRUE(s.ready()) << s.daemon().stderr_text();
  Client& spawner = s.client();
  std::uint32_t id = 2;
  for (const char* uuid : {kBusy, kIdle}) {
    protocol::Spawn spawn = spawn_request(id++, uuid);
    spawn.quarnId = "project-1";
    ASSERT_TRUE(spawner.send_json(FrameTag::Spawn, spawn));
    ASSERT_TRUE(spawner.until(FrameTag::Spawned, 10000ms)) << s.daemon().stderr_text();
  }
  // The loop runs in a grandchild of the shell's process: sh -> sh -> sh.
  spawner.send(FrameTag::Input, uuid_bytes(kBusy) + "sh -c 'sh -c \"while :; do :; done\"'\n");

  Client watcher(s.daemon().socket_path());
  auto hello = greet(watcher);
  ASSERT_TRUE(hello && hello->system);
  // Statistics refresh at most every 1.5 s; poll until the loop shows.
  std::optional<protocol::ListReply> reply;
  const protocol::SessionInfo *busy = nullptr, *idle = nullptr;
  for (auto deadline = Clock::now() + 15s; Clock::now() < deadline;) {
    reply = list(watcher, id++);
    ASSERT_TRUE(reply);
    busy = find(*reply, lower(kBusy));
    idle = find(*reply, kIdle);
    ASSERT_TRUE(busy && idle) << "both sessions are listed, in lower case";
    // A shell seen at its very start shows the cost of its start-up; the
    // next refresh measures the interval since.
    if (busy->cpu && idle->cpu && busy->cpu->value > 25.0f && idle->cpu->value < 10.0f) break;
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_TRUE(busy->cpu && idle->cpu);
  EXPECT_GT(busy->cpu->value, 25.0f);
  EXPECT_LT(idle->cpu->value, 10.0f);
  ASSERT_TRUE(busy->memoryBytes && idle->memoryBytes);
  // Resident memory is no measure of work: an idle shell still reading its
  // login files holds children of its own for a while, and a tree's pages
  // come and go. Each tree's figure is in bytes, of live processes, within
  // the machine.
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  for (const auto* tree : {busy, idle}) {
    EXPECT_GE(*tree->memoryBytes, page) << tree->uuid;
    EXPECT_LE(*tree->memoryBytes, hello->system->totalMemoryBytes) << tree->uuid;
  }
  EXPECT_TRUE(busy->alive);
  EXPECT_EQ(busy->kind, "term");
  EXPECT_EQ(busy->quarnId, "project-1");
  EXPECT_TRUE(busy->shellPid.has_value());
  EXPECT_EQ(reply->sessions.size(), 2u);
}

}  // namespace
}  // namespace quarn::test
