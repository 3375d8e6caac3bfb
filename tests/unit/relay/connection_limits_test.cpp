#include "relay/connection_limits.h"

#include <gtest/gtest.h>

namespace quarn::relay {
namespace {

TEST(ConnectionLimits, SourcesAreAddressesAndSixtyFourBitPrefixes) {
  struct Case {
    const char* address;
    const char* source;
  };
  const Case cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
  };
  for (const auto& c : cases) EXPECT_EQ(source_of(asio::ip::make_address(c.address)), c.source) << c.address;
}

TEST(ConnectionLimits, PendingConnectionsAreFewPerSourceAndTheOldestGivesWay) {
  ConnectionLimits limits({.total = 100, .pending = 4, .pending_per_source = 2, .logged_in_per_source = 2});
  ConnectionLimits::Id id = 0;
  // One source gets its two pending places, then is refused.
  EXPECT_TRUE(limits.admit(++id, "a").admitted);
  EXPECT_TRUE(limits.admit(++id, "a").admitted);
  auto third = limits.admit(++id, "a");
  EXPECT_FALSE(third.admitted);
  EXPECT_FALSE(third.evicted);
  // Other sources fill the pending places; beyond them the oldest (1) goes.
  EXPECT_TRUE(limits.admit(++id, "b").admitted);
  EXPECT_TRUE(limits.admit(++id, "c").admitted);
  auto crowded = limits.admit(++id, "d");
  EXPECT_TRUE(crowded.admitted);
  EXPECT_EQ(crowded.evicted, 1u);
  EXPECT_EQ(limits.pending(), 4u);
  // The evicted one's end changes nothing; source a has one place free again.
  limits.closed(1);
  EXPECT_EQ(limits.pending(), 4u);
  auto again = limits.admit(++id, "a");
  EXPECT_TRUE(again.admitted);
  EXPECT_EQ(again.evicted, 2u);
}

TEST(ConnectionLimits, LoggedInConnectionsCountApartAndAreNeverEvicted) {
  ConnectionLimits limits({.total = 3, .pending = 3, .pending_per_source = 3, .logged_in_per_source = 2});
  ASSERT_TRUE(limits.admit(1, "a").admitted);
  ASSERT_TRUE(limits.admit(2, "a").admitted);
  ASSERT_TRUE(limits.admit(3, "a").admitted);
  EXPECT_TRUE(limits.log_in(1));
  EXPECT_TRUE(limits.log_in(2));
  // The source's share of logged-in connections is taken: 3 stays pending.
  EXPECT_FALSE(limits.log_in(3));
  EXPECT_FALSE(limits.log_in(1));  // already logged in
  EXPECT_EQ(limits.pending(), 1u);
  // The house is full: a newcomer takes the pending place, never a logged-in one.
  auto newcomer = limits.admit(4, "b");
  EXPECT_TRUE(newcomer.admitted);
  EXPECT_EQ(newcomer.evicted, 3u);
  EXPECT_TRUE(limits.log_in(4));
  // Full of logged-in connections: refused, until one ends.
  EXPECT_FALSE(limits.admit(5, "c").admitted);
  limits.closed(2);
  EXPECT_EQ(limits.connections(), 2u);
  EXPECT_TRUE(limits.admit(6, "a").admitted);
  EXPECT_TRUE(limits.log_in(6));
  EXPECT_EQ(limits.connections(), 3u);
  EXPECT_EQ(limits.pending(), 0u);
}

}  // namespace
}  // namespace quarn::relay
