#include <gtest/gtest.h>

#include "client/exit_detach.h"
#include "fake_daemon.h"

namespace quarn::test {
namespace {

using protocol::Frame;
using protocol::FrameTag;

std::string session(const std::string& uuid, bool alive) {
  return R"({"uuid":")" + uuid + R"(","shellPid":1,"kind":"term","cwd":null,"alive":)" +
         (alive ? "true" : "false") + R"(,"totalWritten":0,"spawnedAt":0})";
}

FakeDaemon::Responder listing(std::string sessions) {
  return [sessions](const Frame& f) -> std::vector<Frame> {
    const std::string id = std::to_string(request_id(f));
    if (f.tag == FrameTag::List) return {json_frame(FrameTag::ListReply, R"({"id":)" + id + R"(,"sessions":[)" + sessions + "]}")};
    return {json_frame(FrameTag::Ack, R"({"id":)" + id + R"(,"ok":true})")};
  };
}

// Every node hears one Detach naming each live session its daemon lists,
// from a list no older than 750 ms, and an empty one when nothing is live.
TEST(ExitDetach, EveryNodeDetachesItsLiveSessions) {
  FakeDaemon busy(listing(session("s-1", true) + "," + session("s-2", false) + "," + session("s-3", true)));
  FakeDaemon idle(listing(session("s-9", false)));
  FakeDaemon gone;  // never answers: its failure does not stop the others
  auto busy_client = busy.connect({std::chrono::milliseconds(300)});
  auto idle_client = idle.connect({std::chrono::milliseconds(300)});
  auto gone_client = gone.connect({std::chrono::milliseconds(300)});
  ASSERT_TRUE(busy_client->list_sessions_cached().ok());  // fresh: not asked again

  std::weak_ptr<client::DaemonClient> released = busy_client;
  // The busy node comes first, so its list is still fresh however long a
  // loaded machine takes over the silent one's two time-outs, which come
  // before the idle node's turn.
  client::detach_all_on_exit({std::move(busy_client), std::move(gone_client), std::move(idle_client)});
  EXPECT_TRUE(released.expired());
  // Nothing answers the silent node, so its Detach may still be on the way.
  ASSERT_TRUE(gone.wait_frame(1));

  auto frames_of = [](FakeDaemon& d) {
    std::vector<std::string> out;
    for (const auto& f : d.received.items()) out.push_back(std::string(protocol::to_string(f.tag)) + " " + text_of(f.payload));
    return out;
  };
  EXPECT_EQ(frames_of(busy), (std::vector<std::string>{R"(List {"id":1,"op":"list"})",
                                                        R"(Detach {"id":2,"op":"detach","uuids":["s-1","s-3"]})"}));
  EXPECT_EQ(frames_of(idle), (std::vector<std::string>{R"(List {"id":1,"op":"list"})",
                                                        R"(Detach {"id":2,"op":"detach","uuids":[]})"}));
  EXPECT_EQ(frames_of(gone), (std::vector<std::string>{R"(List {"id":1,"op":"list"})",
                                                        R"(Detach {"id":2,"op":"detach","uuids":[]})"}));
}

}  // namespace
}  // namespace quarn::test
