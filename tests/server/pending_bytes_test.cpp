#include "server/pending_bytes.h"

#include <gtest/gtest.h>

namespace kelvane::server {
namespace {

constexpr std::size_t kFree = PendingBytes::kFreeBytesPerConnection;

TEST(PendingBytesTest, TakesOnlyWhatIsLeft) {
  PendingBytes budget(100);
  EXPECT_TRUE(budget.TryTake(60));
  EXPECT_FALSE(budget.TryTake(41));
  EXPECT_EQ(budget.taken(), 60u);
  EXPECT_TRUE(budget.TryTake(40));
  EXPECT_FALSE(budget.TryTake(1));
  budget.Give(30);
  EXPECT_TRUE(budget.TryTake(30));
}

TEST(PendingShareTest, CoversWhatAConnectionHoldsBeyondItsFreeBytes) {
  PendingBytes budget(1000);
  {
    PendingShare share(&budget);
    EXPECT_TRUE(share.Cover(kFree));
    EXPECT_EQ(budget.taken(), 0u);
    EXPECT_TRUE(share.Cover(kFree + 600));
    EXPECT_EQ(budget.taken(), 600u);

    PendingShare other(&budget);
    EXPECT_FALSE(other.Cover(kFree + 401));
    EXPECT_EQ(budget.taken(), 600u);
    EXPECT_TRUE(other.Cover(kFree + 400));
    EXPECT_EQ(budget.taken(), 1000u);

    // Shrinking gives back at once.
    EXPECT_TRUE(share.Cover(10));
    EXPECT_EQ(budget.taken(), 400u);
  }
  // Shares give back all they hold when their connection goes.
  EXPECT_EQ(budget.taken(), 0u);
}

}  // namespace
}  // namespace kelvane::server
