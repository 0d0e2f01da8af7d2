#pragma once

#include "transfers/transfer_queue_item.h"
#include "window/transfer_panel_rules.h"

#include <QList>
#include <QUuid>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kestrune {

// What the transfer card sums up of one list of queue items, with the answers TransferPanelRules
// gives for the whole list: kept as items change in place, so that the card's summary, bar and
// retry after a progress report cost the same whatever the length of the queue.
class TransferQueueTally {
public:
    void reset(const QList<TransferQueueItem>& items);
    // The item at `index` was `previous` and is now `item`.
    void replace(qsizetype index, const TransferQueueItem& previous, const TransferQueueItem& item);

    qsizetype size() const { return qsizetype(fractions_.size()); }
    const TransferPanelRules::Counts& counts() const { return counts_; }
    bool isFinalizingDBI() const { return finalizingDBI_ > 0; }
    bool isTransferring() const { return transferring_ > 0; }
    double overallFraction() const;
    std::optional<double> queueEstimate() const;
    QList<QUuid> retryableIDs(const std::function<bool(const QUuid&)>& hasRequest) const;

private:
    // Adds (+1) or takes away (-1) what the item at `index` counts towards the answers.
    void count(qsizetype index, const TransferQueueItem& item, int sign);

    TransferPanelRules::Counts counts_;
    qsizetype finalizingDBI_ = 0;
    qsizetype transferring_ = 0;
    // Each item's fraction in list order: their sum is taken in that order, as the rules take it,
    // so the bar shows the very same value (one pass over plain numbers).
    std::vector<double> fractions_;
    // The bytes still to move of the waiting and transferring items; wide enough not to wrap.
    unsigned __int128 remaining_ = 0;
    struct Rate {
        double bytesPerSecond = 0;
        std::optional<double> estimatedSecondsRemaining;
    };
    // The transferring items with a rate, and the failed or interrupted ones, by index.
    std::map<qsizetype, Rate> rated_;
    std::map<qsizetype, QUuid> unfinished_;
};

} // namespace kestrune
