// A quarnd stopped in order (SIGTERM, SIGINT) through a real quarn-relay:
// the application, supervising the node at its own pace, shows it offline
// soon after, and a file command on it fails at once with the offline
// text, rather than waiting for the overlay's idle limit and a request's
// time-out. The bounds are the issue's figures or a multiple of a calm round
// trip measured first, whichever is larger, so a busy machine stays inside.

#include <gtest/gtest.h>

#include <csignal>

#include "app/node_files.h"
#include "integration/node/app_node_harness.h"

namespace quarn::test {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

class NodeCleanStop : public AppAndNode<::testing::TestWithParam<int>> {
 protected:
  // The system's own pace: the five-second check interval is not cut.
  std::shared_ptr<client::SupervisionClock> supervision_clock() override {
    return client::system_supervision_clock();
  }

  std::string list_root() { return app->call("fs_list_dir", "{\"path\":\"/\",\"nodeId\":" + json::write(node) + "}"); }
  bool offline_seen() {
    auto trail = app->trail_of(node);
    return std::find(trail.begin(), trail.end(), "offline") != trail.end();
  }
};

TEST_P(NodeCleanStop, TheNodeReadsOfflineSoonAndAFileCommandFailsAtOnce) {
  node = app->pair(rig.issue_token());
  ASSERT_FALSE(node.empty());
  ASSERT_EQ(list_root().rfind("json: ", 0), 0u);
  ASSERT_EQ(app->status_of(node), "online");

  // The slowest of a few calm listings of the node.
  std::chrono::milliseconds calm{0};
  for (int i = 0; i < 5; ++i) {
    auto asked = Clock::now();
    ASSERT_EQ(list_root().rfind("json: ", 0), 0u);
    calm = std::max(calm, since(asked));
  }

  auto stopped = Clock::now();
  ASSERT_TRUE(rig.node->signal(GetParam()));
  const auto offline_limit = std::max<std::chrono::milliseconds>(2s, 20 * calm);
  ASSERT_TRUE(wait_for([&] { return offline_seen(); }, 60s)) << app->status_of(node);
  const auto offline_after = since(stopped);
  EXPECT_LE(offline_after, offline_limit) << "calm listing " << calm.count() << " ms";
  // It ended of its signal, as an orderly end does.
  EXPECT_TRUE(killed_by(rig.node->wait(20s), GetParam()));

  auto asked = Clock::now();
  const std::string answer = list_root();
  const auto failed_after = since(asked);
  EXPECT_EQ(answer, "error: " + std::string(app::kNoNodeClient));
  EXPECT_LE(failed_after, std::max<std::chrono::milliseconds>(1s, 10 * calm)) << answer;
  std::printf("offline after %lld ms, the listing failed after %lld ms, calm %lld ms\n",
              static_cast<long long>(offline_after.count()), static_cast<long long>(failed_after.count()),
              static_cast<long long>(calm.count()));
}

INSTANTIATE_TEST_SUITE_P(Signals, NodeCleanStop, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

}  // namespace
}  // namespace quarn::test
