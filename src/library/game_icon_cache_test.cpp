#include "library/game_icon_cache.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

LoadedAppImage costing(qint64 cost) {
    return LoadedAppImage{QImage(1, 1, QImage::Format_ARGB32), cost};
}

TEST(GameIconCache, HoldsBothLimitsDroppingTheLeastRecentlyUsed) {
    GameIconCache cache(3, 100);
    cache.insert("A", costing(10));
    cache.insert("B", costing(10));
    cache.insert("C", costing(10));
    ASSERT_TRUE(cache.image("A"));
    // The count limit: B, used longest ago, goes.
    cache.insert("D", costing(10));
    EXPECT_FALSE(cache.contains("B"));
    EXPECT_EQ(cache.count(), 3);
    // The cost limit: C and A go before D to make room for 85.
    cache.insert("E", costing(85));
    EXPECT_FALSE(cache.contains("C"));
    EXPECT_FALSE(cache.contains("A"));
    EXPECT_TRUE(cache.contains("D"));
    EXPECT_EQ(cache.totalCost(), 95);
    // Replacing a key frees its old cost first.
    cache.insert("E", costing(5));
    EXPECT_EQ(cache.totalCost(), 15);
}

TEST(GameIconCache, AnIconDearerThanTheWholeBudgetIsNotKept) {
    GameIconCache cache(3, 100);
    cache.insert("A", costing(10));
    cache.insert("Huge", costing(101));
    EXPECT_FALSE(cache.contains("Huge"));
    EXPECT_TRUE(cache.contains("A"));
    cache.clear();
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(cache.totalCost(), 0);
}

} // namespace
} // namespace kestrune
