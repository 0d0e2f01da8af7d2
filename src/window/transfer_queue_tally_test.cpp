/*
 * Checks the running tally against the rules, which work each answer out from the whole list.
 * Random items fill a list, the tally is reset to it, and then single items are replaced in both,
 * with the answers compared after each step. The rules are the reference, so the expected values
 * come from them and not from written numbers.
 */
#include "window/transfer_panel_rules.h"
#include "window/transfer_queue_tally.h"

#include <QRandomGenerator>
#include <QSet>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

using State = TransferQueueItem::State;
using Purpose = TransferQueueItem::Purpose;

// Any item a queue can hold: every state and purpose, with or without a rate and an estimate,
// sizes small, none and beyond any sum.
TransferQueueItem anyItem(QRandomGenerator& random, const QList<QUuid>& ids) {
    TransferQueueItem item;
    item.id = ids.at(random.bounded(int(ids.size())));
    item.name = item.id.toString();
    item.state = State(random.bounded(10));
    item.purpose = Purpose(random.bounded(4));
    const quint64 sizes[] = {0, 100, 1000, 5'000'000, std::numeric_limits<quint64>::max()};
    item.total = sizes[random.bounded(5)];
    // Completed may exceed the total, say 1500 of 100, which the remaining bytes must count as
    // nothing left.
    item.completed = random.bounded(3) == 0 ? item.total : quint64(random.bounded(2000));
    if (random.bounded(2))
        item.bytesPerSecond = random.bounded(3) == 0 ? 0.0 : random.bounded(1'000'000.0);
    if (random.bounded(2))
        item.estimatedSecondsRemaining = random.bounded(3600.0);
    return item;
}

// What the tally answers must be what the rules answer for the whole list, to the last bit.
void expectAnswersAsTheRules(const TransferQueueTally& tally, const QList<TransferQueueItem>& items,
                             const QSet<QUuid>& requests) {
    const TransferPanelRules::Counts counts = TransferPanelRules::counts(items);
    EXPECT_EQ(tally.size(), items.size());
    EXPECT_EQ(tally.counts().completed, counts.completed);
    EXPECT_EQ(tally.counts().failed, counts.failed);
    EXPECT_EQ(tally.counts().interrupted, counts.interrupted);
    EXPECT_EQ(tally.counts().cancelled, counts.cancelled);
    EXPECT_EQ(tally.isFinalizingDBI(), TransferPanelRules::isFinalizingDBI(items));
    // Exact equality of doubles holds because the tally adds the fractions in list order too;
    // another order could round differently.
    EXPECT_EQ(tally.overallFraction(), TransferPanelRules::overallFraction(items));
    EXPECT_EQ(tally.queueEstimate(), TransferPanelRules::queueEstimate(items));
    const auto hasRequest = [&](const QUuid& id) { return requests.contains(id); };
    EXPECT_EQ(tally.retryableIDs(hasRequest), TransferPanelRules::retryableIDs(items, hasRequest));
    EXPECT_EQ(TransferPanelRules::summaryText(tally.counts(), tally.size(), tally.isFinalizingDBI(),
                                              tally.queueEstimate(), tally.isTransferring()),
              TransferPanelRules::summaryText(items));
    for (const bool transferring : {false, true}) {
        TransferPanelRules::Situation situation;
        situation.isTransferring = transferring;
        EXPECT_EQ(TransferPanelRules::layout(tally.counts(), tally.isFinalizingDBI(), situation),
                  TransferPanelRules::layout(items, situation));
    }
}

// Lists of every length up to 40 with ids that repeat, changed one item at a time many times over.
TEST(TransferQueueTally, AnswersAsTheRulesDoForTheWholeListAfterEveryChange) {
    // A fixed seed repeats the same choices on each run; the ids themselves are new, but are
    // picked by position.
    QRandomGenerator random(23);
    QList<QUuid> ids;
    for (int n = 0; n < 30; ++n)
        ids.append(QUuid::createUuid());
    // The last 10 of the 30 ids have no request, so a retry must leave them out.
    const QSet<QUuid> requests(ids.begin(), ids.begin() + 20);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        QList<TransferQueueItem> items;
        // 0 to 40 items, the number drawn once; an empty list skips the steps below.
        for (int n = random.bounded(41); n > 0; --n)
            items.append(anyItem(random, ids));
        TransferQueueTally tally;
        tally.reset(items);
        expectAnswersAsTheRules(tally, items, requests);
        for (int step = 0; step < 200 && !items.isEmpty(); ++step) {
            SCOPED_TRACE(step);
            const qsizetype index = random.bounded(int(items.size()));
            TransferQueueItem item = anyItem(random, ids);
            // The id stays, as a change in place is to the same item.
            item.id = items.at(index).id;
            // Before the list is overwritten, since the tally needs the item as it was.
            tally.replace(index, items.at(index), item);
            items[index] = item;
            expectAnswersAsTheRules(tally, items, requests);
            // Stops at the first mismatch, as later steps would repeat it.
            if (HasFailure())
                return;
        }
    }
}

} // namespace
} // namespace kestrune
