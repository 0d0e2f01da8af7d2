/*
 * Keeps running sums over a list of queue items, so that a change to one item needs no walk over
 * the states of the others. Both ways in go through one signed count: a reset clears the sums and
 * adds each item in turn, a replacement takes the old item's share away and adds the new one's.
 * The answers are then read from the sums, from the fractions or from two maps ordered by index.
 */
#include "window/transfer_queue_tally.h"

#include "base/transfer_estimate_text.h"

#include <array>
#include <limits>

namespace kestrune {

using State = TransferQueueItem::State;

void TransferQueueTally::reset(const QList<TransferQueueItem>& items) {
    counts_ = {};
    finalizingDBI_ = 0;
    transferring_ = 0;
    remaining_ = 0;
    rated_.clear();
    unfinished_.clear();
    fractions_.assign(size_t(items.size()), 0);
    for (qsizetype index = 0; index < items.size(); ++index)
        count(index, items.at(index), 1);
}

// `previous` must be the very item last counted at `index`, or the sums drift. The old share goes
// first: taking away erases the index's map entries, so in the other order the new ones would be
// lost.
void TransferQueueTally::replace(qsizetype index, const TransferQueueItem& previous,
                                 const TransferQueueItem& item) {
    count(index, previous, -1);
    count(index, item, 1);
}

void TransferQueueTally::count(qsizetype index, const TransferQueueItem& item, int sign) {
    if (item.state == State::completed || item.state == State::skipped)
        counts_.completed += sign;
    else if (item.state == State::failed)
        counts_.failed += sign;
    else if (item.state == State::interrupted)
        counts_.interrupted += sign;
    else if (item.state == State::cancelled)
        counts_.cancelled += sign;
    if (item.state == State::finalizing && item.purpose == TransferQueueItem::Purpose::dbiInstall)
        finalizingDBI_ += sign;
    if (item.state == State::transferring)
        transferring_ += sign;
    // The guard keeps the unsigned difference from wrapping: with 0 in total and 500 completed the
    // item adds nothing.
    if ((item.state == State::waiting || item.state == State::transferring) && item.total > item.completed) {
        const unsigned __int128 left = item.total - item.completed;
        remaining_ = sign > 0 ? remaining_ + left : remaining_ - left;
    }
    // The fraction is overwritten when the new item is added, so taking away leaves it alone.
    if (sign > 0) {
        fractions_[size_t(index)] = TransferPanelRules::itemFraction(item);
        if (item.state == State::transferring && item.bytesPerSecond)
            rated_[index] = {*item.bytesPerSecond, item.estimatedSecondsRemaining};
        if (item.state == State::failed || item.state == State::interrupted)
            unfinished_[index] = item.id;
    } else {
        rated_.erase(index);
        unfinished_.erase(index);
    }
}

double TransferQueueTally::overallFraction() const {
    if (fractions_.empty())
        return 0;
    double sum = 0;
    for (const double fraction : fractions_)
        sum += fraction;
    return sum / double(fractions_.size());
}

// The map's first entry is the rated item with the lowest index.
std::optional<double> TransferQueueTally::queueEstimate() const {
    // The item the rate is read from must have an estimate of its own (TransferPanelRules).
    if (rated_.empty() || !rated_.begin()->second.estimatedSecondsRemaining)
        return std::nullopt;
    // The list as its estimate reads it: the rated item, then one waiting item holding the bytes
    // still to move, capped at the largest count as the estimate caps its sum.
    std::array<TransferEstimateInput, 2> queue;
    queue[0].state = TransferEstimateInput::State::transferring;
    queue[0].bytesPerSecond = rated_.begin()->second.bytesPerSecond;
    constexpr quint64 largest = std::numeric_limits<quint64>::max();
    queue[1].state = TransferEstimateInput::State::waiting;
    queue[1].total = remaining_ > largest ? largest : quint64(remaining_);
    return TransferEstimateText::queueDuration(queue);
}

// In list order; an id held by two unfinished items is given twice.
QList<QUuid> TransferQueueTally::retryableIDs(const std::function<bool(const QUuid&)>& hasRequest) const {
    QList<QUuid> ids;
    for (const auto& [index, id] : unfinished_)
        if (hasRequest(id))
            ids.append(id);
    return ids;
}

} // namespace kestrune
