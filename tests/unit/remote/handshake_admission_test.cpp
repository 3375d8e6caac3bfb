#include "remote/handshake_admission.h"

#include <gtest/gtest.h>

namespace quarn::remote {
namespace {

using namespace std::chrono_literals;
using Clock = HandshakeAdmission::Clock;

TEST(HandshakeAdmission, ASourceStartsABurstThenItsRate) {
  HandshakeAdmission admission({.per_second = 2, .burst = 3, .pending_per_source = 100, .pending_total = 100});
  const auto t0 = Clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(admission.admit("a", t0)) << i;
  EXPECT_FALSE(admission.admit("a", t0));
  // Another source has its own allowance.
  EXPECT_TRUE(admission.admit("b", t0));
  // Half a second brings one more at two a second, and no more.
  EXPECT_TRUE(admission.admit("a", t0 + 500ms));
  EXPECT_FALSE(admission.admit("a", t0 + 500ms));
  // A long quiet time refills to the burst, not beyond.
  const auto later = t0 + 60s;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(admission.admit("a", later)) << i;
  EXPECT_FALSE(admission.admit("a", later));
}

TEST(HandshakeAdmission, HandshakesInFlightAreBoundedPerSourceAndInAll) {
  HandshakeAdmission admission({.per_second = 1000, .burst = 1000, .pending_per_source = 2, .pending_total = 3});
  const auto t = Clock::now();
  EXPECT_TRUE(admission.admit("a", t));
  EXPECT_TRUE(admission.admit("a", t));
  EXPECT_FALSE(admission.admit("a", t));
  EXPECT_TRUE(admission.admit("b", t));
  EXPECT_FALSE(admission.admit("c", t));  // three in all
  EXPECT_EQ(admission.pending(), 3u);
  // A settled handshake frees its source's place and one of all.
  admission.settled("a");
  EXPECT_TRUE(admission.admit("c", t));
  EXPECT_FALSE(admission.admit("a", t));
  admission.settled("b");
  EXPECT_TRUE(admission.admit("a", t));
  // Settling what was never admitted changes nothing.
  admission.settled("nobody");
  EXPECT_EQ(admission.pending(), 3u);
}

TEST(HandshakeAdmission, SourcesAreRememberedBoundedlyAndForgottenWhenIdle) {
  HandshakeAdmission admission({.per_second = 1, .burst = 2, .pending_per_source = 2, .pending_total = 100,
                                .sources = 2});
  const auto t0 = Clock::now();
  EXPECT_TRUE(admission.admit("a", t0));
  EXPECT_TRUE(admission.admit("b", t0));
  // A third source waits until a sweep forgets an idle one.
  EXPECT_FALSE(admission.admit("c", t0));
  admission.settled("a");
  admission.settled("b");
  admission.sweep(t0 + 500ms);  // allowances not whole yet: both stay
  EXPECT_EQ(admission.sources(), 2u);
  EXPECT_FALSE(admission.admit("c", t0 + 500ms));
  admission.sweep(t0 + 2s);
  EXPECT_EQ(admission.sources(), 0u);
  EXPECT_TRUE(admission.admit("c", t0 + 2s));
  // A source with a handshake running is kept, whatever its allowance.
  admission.sweep(t0 + 60s);
  EXPECT_EQ(admission.sources(), 1u);
}

}  // namespace
}  // namespace quarn::remote
