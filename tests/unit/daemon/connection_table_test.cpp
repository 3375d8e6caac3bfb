#include "daemon/connection_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::daemon {
namespace {

// A table of `bound` whose connections 1..n were admitted in that order;
// each records in `cuts` when it is cut.
struct Filled {
  ConnectionTable table;
  std::vector<std::uint64_t> cuts;

  Filled(std::size_t bound, std::uint64_t n) : table(bound) {
    for (std::uint64_t id = 1; id <= n; ++id) admit(id, {});
  }
  void admit(std::uint64_t id, const ConnectionTable::Watching& watching) {
    table.admit(id, [this, id] { cuts.push_back(id); }, watching);
  }
};

TEST(ConnectionTable, UnderTheBoundNobodyIsCut) {
  Filled t(3, 3);
  EXPECT_TRUE(t.cuts.empty());
  EXPECT_EQ(t.table.served(), 3u);
  EXPECT_TRUE(t.table.full());
}

TEST(ConnectionTable, AtTheBoundTheIdlestGivesWayToTheNewcomer) {
  struct Case {
    std::string name;
    std::vector<std::uint64_t> heard;  // requests, in order, after all three were admitted
    ConnectionTable::Watching watching;
    std::uint64_t cut;
  };
  const std::vector<Case> cases = {
      {"the oldest when none spoke", {}, {}, 1},
      {"the one whose last request is oldest", {1, 3}, {}, 2},
      {"a later request counts, not the first", {2, 1, 2, 3}, {}, 1},
      {"one watching nothing before an older watcher", {}, {1}, 2},
      {"one watching nothing even when it spoke last", {3, 1}, {1, 2}, 3},
      {"among watchers, the one heard longest ago", {3, 1, 2}, {1, 2, 3}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Filled t(3, 3);
    for (auto id : c.heard) t.table.heard(id);
    t.admit(4, c.watching);
    EXPECT_EQ(t.cuts, std::vector<std::uint64_t>{c.cut});
    EXPECT_EQ(t.table.served(), 3u);
  }
}

TEST(ConnectionTable, ACutConnectionIsNotCutAgainAndLeavesOnce) {
  Filled t(2, 2);
  t.admit(3, {});
  t.admit(4, {});
  EXPECT_EQ(t.cuts, (std::vector<std::uint64_t>{1, 2}));
  // Its thread ending frees no place: it gave its place up when it was cut.
  t.table.leave(1);
  t.table.leave(1);
  EXPECT_EQ(t.table.served(), 2u);
  t.table.leave(3);
  EXPECT_EQ(t.table.served(), 1u);
  EXPECT_FALSE(t.table.full());
  t.admit(5, {});
  EXPECT_EQ(t.cuts, (std::vector<std::uint64_t>{1, 2}));
}

}  // namespace
}  // namespace quarn::daemon
