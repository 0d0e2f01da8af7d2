#include "transfers/transfer_queue_store.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <limits>
#include <utility>
#include <vector>

namespace kestrune {
namespace {

using State = TransferQueueItem::State;

QUuid uuid(int n) {
    return QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

TransferQueueItem queued(int n, quint64 total, State state = State::waiting) {
    TransferQueueItem item;
    item.id = uuid(n);
    item.name = QString::number(n);
    item.total = total;
    item.state = state;
    return item;
}

// What the store keeps as items change must be what a walk over the queue finds at every moment.
void expectMatchesTheQueue(const TransferQueueStore& store) {
    const QList<TransferQueueItem>& items = store.items();
    EXPECT_EQ(TransferEstimateText::queueRate(store.estimateInput()), TransferEstimateText::queueRate(items));
    EXPECT_EQ(TransferEstimateText::queueDuration(store.estimateInput()),
              TransferEstimateText::queueDuration(items));
    long double moved = 0;
    long double total = 0;
    for (const TransferQueueItem& item : items) {
        total += static_cast<long double>(item.total);
        moved += static_cast<long double>(std::min(item.completed, item.total));
    }
    if (total == 0) {
        EXPECT_FALSE(store.movedFraction());
    } else {
        ASSERT_TRUE(store.movedFraction());
        EXPECT_DOUBLE_EQ(*store.movedFraction(), static_cast<double>(moved / total));
    }
    for (const TransferQueueItem& item : items) {
        const TransferQueueItem* found = store.item(item.id);
        ASSERT_NE(found, nullptr);
        const auto first = std::find_if(items.cbegin(), items.cend(),
                                        [&](const TransferQueueItem& each) { return each.id == item.id; });
        EXPECT_EQ(found, &*first);
    }
}

// A long walk of the changes a run makes (states, progress, rates, sizes), through each way the
// store is changed, checked against the queue after every step.
TEST(TransferQueueStore, WhatItKeepsForTheEstimatesFollowsEveryChange) {
    TransferQueueStore store;
    QList<TransferQueueItem> items;
    for (int n = 0; n < 40; ++n)
        items.append(queued(n, quint64(n) * 1000));
    store.setItems(items);
    expectMatchesTheQueue(store);

    QRandomGenerator random(7);
    int notices = 0;
    // The positions named since the last notice, and those named with each notice.
    QList<qsizetype> named;
    QList<qsizetype> namedWithNotice;
    QObject::connect(&store, &TransferQueueStore::itemChanged, [&](qsizetype position) {
        EXPECT_LT(position, store.items().size());
        named.append(position);
    });
    QObject::connect(&store, &TransferQueueStore::itemsChanged, [&] {
        ++notices;
        namedWithNotice = std::exchange(named, {});
    });
    const auto change = [&](TransferQueueItem& item) {
        switch (random.bounded(5)) {
        case 0:
            item.state = State(random.bounded(10));
            break;
        case 1:
            item.completed = random.bounded(60000);
            break;
        case 2:
            item.bytesPerSecond =
                random.bounded(2) ? std::optional<double>(random.bounded(1000.0) + 1) : std::nullopt;
            break;
        case 3:
            item.total = random.bounded(60000);
            break;
        default:
            return false;
        }
        return true;
    };
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        const int before = notices;
        // A copy of each item, not of the list: the store's list stays its own.
        const std::vector<TransferQueueItem> previous(store.items().cbegin(), store.items().cend());
        namedWithNotice.clear();
        bool inPlace = true;
        switch (random.bounded(3)) {
        case 0: {
            const bool changed = store.changeItem(uuid(random.bounded(45)), change);
            EXPECT_EQ(notices, before + (changed ? 1 : 0));
            EXPECT_EQ(namedWithNotice.size(), changed ? 1 : 0);
            break;
        }
        case 1:
            store.changeItems({uuid(random.bounded(45)), uuid(random.bounded(45)), uuid(random.bounded(45))},
                              change);
            EXPECT_LE(notices, before + 1);
            EXPECT_EQ(namedWithNotice.isEmpty(), notices == before);
            break;
        default:
            store.changeItems([&](QList<TransferQueueItem>& all) { return change(all[random.bounded(40)]); });
            inPlace = false;
            break;
        }
        EXPECT_TRUE(named.isEmpty()) << "every item is named before the notice that follows it";
        if (inPlace) {
            // An observer that redraws only the items named misses no change.
            for (qsizetype position = 0; position < store.items().size(); ++position) {
                if (store.items().at(position) != previous.at(size_t(position))) {
                    EXPECT_TRUE(namedWithNotice.contains(position)) << position;
                }
            }
        } else {
            EXPECT_TRUE(namedWithNotice.isEmpty()) << "a change of the whole list names no item";
        }
        expectMatchesTheQueue(store);
        if (HasFailure())
            return;
    }
}

// A journal edited by hand can bring an id back twice: a change by id reaches both, as a walk over
// the queue did, and a look-up finds the first.
TEST(TransferQueueStore, TheMovedFractionCountsTheWholeQueueAndNoItemBeyondItsSize) {
    TransferQueueStore store;
    EXPECT_FALSE(store.movedFraction());
    store.setItems({queued(1, 0)});
    EXPECT_FALSE(store.movedFraction()) << "a queue without a size has moved nothing of it";
    TransferQueueItem done = queued(1, 100, State::completed);
    done.completed = 100;
    TransferQueueItem running = queued(2, 100, State::transferring);
    running.completed = 50;
    // More reported than the size: counts as whole, never beyond.
    TransferQueueItem overfull = queued(3, 200, State::failed);
    overfull.completed = 500;
    store.setItems({done, running, overfull, queued(4, 600)});
    EXPECT_DOUBLE_EQ(*store.movedFraction(), 350.0 / 1000.0);
    store.changeItem(uuid(4), [](TransferQueueItem& item) {
        item.completed = 600;
        return true;
    });
    EXPECT_DOUBLE_EQ(*store.movedFraction(), 950.0 / 1000.0);
}

TEST(TransferQueueStore, AnIdThatOccursTwiceIsChangedWhereverItIs) {
    TransferQueueStore store;
    store.setItems({queued(1, 10), queued(2, 20), queued(1, 30)});
    EXPECT_EQ(store.item(uuid(1)), &store.items().at(0));
    QList<qsizetype> named;
    QObject::connect(&store, &TransferQueueStore::itemChanged,
                     [&](qsizetype position) { named.append(position); });
    store.changeItems({uuid(1)}, [](TransferQueueItem& item) {
        item.state = State::failed;
        return true;
    });
    EXPECT_EQ(named, (QList<qsizetype>{0, 2}));
    EXPECT_EQ(store.items().at(0).state, State::failed);
    EXPECT_EQ(store.items().at(1).state, State::waiting);
    EXPECT_EQ(store.items().at(2).state, State::failed);
    // By one id alone, the first only.
    store.changeItem(uuid(1), [](TransferQueueItem& item) {
        item.state = State::completed;
        return true;
    });
    EXPECT_EQ(store.items().at(0).state, State::completed);
    EXPECT_EQ(store.items().at(2).state, State::failed);
    EXPECT_EQ(named, (QList<qsizetype>{0, 2, 0}));
    expectMatchesTheQueue(store);
}

// Sizes that a corrupted record can hold: their sum must not wrap round to a small number.
TEST(TransferQueueStore, BytesLeftBeyondTheLargestCountStayAtTheLargest) {
    constexpr quint64 largest = std::numeric_limits<quint64>::max();
    TransferQueueStore store;
    TransferQueueItem rated = queued(1, largest, State::transferring);
    rated.bytesPerSecond = 1.0;
    store.setItems({rated, queued(2, largest), queued(3, 5)});
    EXPECT_EQ(store.estimateInput().at(1).total, largest);
    expectMatchesTheQueue(store);
    store.changeItem(uuid(2), [](TransferQueueItem& item) {
        item.state = State::completed;
        return true;
    });
    EXPECT_EQ(store.estimateInput().at(1).total, largest);
    store.changeItem(uuid(1), [](TransferQueueItem& item) {
        item.completed = item.total - 1;
        return true;
    });
    EXPECT_EQ(store.estimateInput().at(1).total, 6u);
    expectMatchesTheQueue(store);
}

} // namespace
} // namespace kestrune
