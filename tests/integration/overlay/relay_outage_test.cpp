// A relayed link through outages of its real quarn-relay, a short one and
// one near the connections' idle limit: both ends keep writing while the
// relay is gone, and the bytes flow again, in order and complete, soon after
// a new relay serves on the same port. (bench/relay_outage measures how soon.)

#include <gtest/gtest.h>

#include <cstdio>

#include "support/relay_outage.h"

namespace quarn::remote::relay_outage {
namespace {

using namespace std::chrono_literals;

class RelayOutage : public ::testing::TestWithParam<std::chrono::seconds> {};

TEST_P(RelayOutage, RelayedBytesFlowAgainSoonAfterTheRelayReturns) {
  const auto outage = GetParam();
  // Waited for past the idle limit, so a link that went offline shows as such.
  auto outcome = test::relay_outage(outage, kMaxIdle);
  ASSERT_TRUE(outcome.failure.empty()) << outcome.failure;
  ASSERT_TRUE(outcome.recovered_after) << "no bytes after a " << outage.count() << " s outage";
  std::printf("after a %lld s outage bytes flowed both ways again %.2f s after the relay's return\n",
              static_cast<long long>(outage.count()), *outcome.recovered_after);
  // The endpoints are back at the relay about a second after it is (their
  // login back-off), and each connection sends at once. Left to their
  // backed-off retransmission timers, links stalled 9 to 37 s.
  EXPECT_LT(*outcome.recovered_after, 6.0);
  EXPECT_TRUE(outcome.in_order);
  EXPECT_FALSE(outcome.link_closed);
}

// Twenty seconds, and forty: the connections' retransmission timers then
// lie past their idle limit of 45 s.
INSTANTIATE_TEST_SUITE_P(Outages, RelayOutage, ::testing::Values(20s, 40s),
                         [](const auto& info) { return std::to_string(info.param.count()) + "s"; });

}  // namespace
}  // namespace quarn::remote::relay_outage
