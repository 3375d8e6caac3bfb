// Pages taken from the system: whole pages, usable at once, and given back
// exactly once whichever object ends up owning them.
#include "platform/page_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace quarn::platform {
namespace {

TEST(PageMemory, HandsOutWholeWritablePagesAndGivesThemBackOnce) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  EXPECT_FALSE(PageMemory::map(0).ok());

  for (std::size_t asked : {std::size_t{1}, page, page + 1, 16 * page + 3}) {
    auto memory = PageMemory::map(asked);
    ASSERT_TRUE(memory.ok()) << memory.error();
    EXPECT_GE(memory->size(), asked);
    EXPECT_EQ(memory->size() % page, 0u);
    EXPECT_LT(memory->size() - asked, page);
    std::memset(memory->data(), 0x5a, memory->size());
    EXPECT_EQ(memory->data()[memory->size() - 1], 0x5a);
  }

  auto first = PageMemory::map(page);
  ASSERT_TRUE(first.ok());
  std::uint8_t* at = first->data();
  PageMemory moved(std::move(*first));
  EXPECT_FALSE(*first);
  EXPECT_EQ(moved.data(), at);
  PageMemory other;
  other = std::move(moved);
  EXPECT_FALSE(moved);
  EXPECT_EQ(other.data(), at);
  other.release();
  EXPECT_FALSE(other);
  EXPECT_EQ(other.size(), 0u);
  other.release();
}

}  // namespace
}  // namespace quarn::platform
