#include "remote/relay_backoff.h"

#include <gtest/gtest.h>

namespace quarn::remote {
namespace {

using namespace std::chrono_literals;

TEST(RelayBackoff, UnreachableIsTriedOftenRefusalsEverMoreRarely) {
  enum Event { unreachable, refused, logged_in, short_link, long_link };
  struct Step {
    Event event;
    RelayBackoff::Duration wait;
  };
  // One history, step by step: the wait before the next attempt after each event.
  const Step steps[] = {
      {long_link, 200ms},  // a link that lived long dropped: back soon
      {unreachable, 400ms}, {unreachable, 800ms}, {unreachable, 1000ms},
      {unreachable, 1000ms},  // an unreachable relay is tried every second
      {logged_in, 0ms},
      {short_link, 1000ms},  // dropped right after the login: a refusal
      {logged_in, 1000ms}, {short_link, 2000ms}, {logged_in, 2000ms}, {short_link, 4000ms},
      {refused, 8000ms}, {refused, 16000ms}, {refused, 30000ms}, {refused, 30000ms},
      {unreachable, 30000ms},  // refused, then gone: still rarely
      {logged_in, 30000ms},
      {long_link, 200ms},  // a steady link starts the count afresh
      {refused, 1000ms},
  };
  RelayBackoff backoff;
  int index = 0;
  for (const auto& step : steps) {
    switch (step.event) {
      case unreachable: backoff.unreachable(); break;
      case refused: backoff.refused(); break;
      case logged_in: backoff.logged_in(); break;
      case short_link: backoff.link_ended(3s); break;
      case long_link: backoff.link_ended(RelayBackoff::kSteadyLink); break;
    }
    EXPECT_EQ(backoff.next(), step.wait) << "step " << index;
    ++index;
  }
}

}  // namespace
}  // namespace quarn::remote
