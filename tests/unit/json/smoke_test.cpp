/*
 * Reads one small JSON record and writes it back, expecting the very bytes that went in.
 */
#include <gtest/gtest.h>

#include "records.h"

namespace quarn::json::test {
namespace {

TEST(JsonSmoke, KillRoundTrip) {
  auto kill = read<Kill>(R"({"id":3,"op":"kill","uuid":"u"})");
  ASSERT_TRUE(kill.ok()) << kill.error();
  EXPECT_EQ(write(*kill), R"({"id":3,"op":"kill","uuid":"u"})");
}

}  // namespace
}  // namespace quarn::json::test
