#include "mtp/usb/usb_abandoned_transactions.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(USBAbandonedTransactions, AnEntryGoesOnlyWithItsOwnTransaction) {
    USBAbandonedTransactions record;
    record.remember("a", 1);
    record.remember("a", 2);
    EXPECT_EQ(record.pending("a"), 2u) << "the newer transaction replaces the older";
    record.settle("a", 1);
    EXPECT_EQ(record.pending("a"), 2u) << "a late settle of the older one keeps it";
    record.settle("a", 2);
    EXPECT_EQ(record.pending("a"), std::nullopt);
}

TEST(USBAbandonedTransactions, HoldsAtMostItsCapacityDroppingTheOldest) {
    USBAbandonedTransactions record;
    for (int device = 0; device < USBAbandonedTransactions::capacity; ++device)
        record.remember(QString::number(device), quint32(device));
    // Remembered again, the first becomes the newest and the second is the oldest.
    record.remember("0", 100);
    record.remember("new", 7);
    EXPECT_EQ(record.pending("0"), 100u);
    EXPECT_EQ(record.pending("1"), std::nullopt);
    EXPECT_EQ(record.pending("2"), 2u);
    EXPECT_EQ(record.pending("new"), 7u);
}

} // namespace
} // namespace kestrune
