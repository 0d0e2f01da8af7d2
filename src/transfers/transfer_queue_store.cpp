/*
 * Keeps the queue's items together with position indexes and running totals, so that look-ups and
 * estimates need no walk over the list. Replacing or editing the whole list rebuilds all of that
 * through reindex(). Editing by id goes through changeAt(), which takes the item's share out, runs
 * the callback and adds the new share back. Signals go out only once the totals match the list
 * again.
 */
#include "transfers/transfer_queue_store.h"

#include <algorithm>
#include <limits>

namespace kestrune {

namespace {

using State = TransferQueueItem::State;

// The estimates count the bytes left of these items only.
bool countsRemaining(const TransferQueueItem& item) {
    // The strict comparison also guards the unsigned subtraction in count() and uncount(): an item
    // with 500 completed of 100 counts as nothing left instead of wrapping to a huge number.
    return (item.state == State::waiting || item.state == State::transferring) && item.total > item.completed;
}

bool isRated(const TransferQueueItem& item) {
    return item.state == State::transferring && item.bytesPerSecond.has_value();
}

} // namespace

TransferQueueStore::TransferQueueStore(QObject* parent)
    : QObject(parent) {}

const TransferQueueItem* TransferQueueStore::item(const QUuid& id) const {
    const auto found = positions_.constFind(id);
    return found == positions_.cend() ? nullptr : &items_.at(*found);
}

void TransferQueueStore::setItems(QList<TransferQueueItem> items) {
    items_ = std::move(items);
    reindex();
    emit itemsChanged();
}

void TransferQueueStore::changeItems(const std::function<bool(QList<TransferQueueItem>&)>& change) {
    const bool changed = change(items_);
    // Runs whatever `change` answered: it had the whole list in hand, so the stored positions and
    // totals may no longer fit.
    reindex();
    if (changed)
        emit itemsChanged();
}

bool TransferQueueStore::changeItem(const QUuid& id, const std::function<bool(TransferQueueItem&)>& change) {
    const auto found = positions_.constFind(id);
    if (found == positions_.cend() || !changeAt(*found, change))
        return false;
    emit itemChanged(*found);
    emit itemsChanged();
    return true;
}

void TransferQueueStore::changeItems(const QList<QUuid>& ids,
                                     const std::function<bool(TransferQueueItem&)>& change) {
    QList<qsizetype> positions;
    positions.reserve(ids.size());
    for (const QUuid& id : ids) {
        const auto found = positions_.constFind(id);
        if (found == positions_.cend())
            continue;
        positions.append(*found);
        if (const auto repeated = repeatedPositions_.constFind(id); repeated != repeatedPositions_.cend())
            positions.append(*repeated);
    }
    // Sorting gives queue order and puts equal positions side by side, the only place std::unique
    // finds them: 3, 1, 3 becomes 1, 3, 3 and then 1, 3.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    QList<qsizetype> changed;
    for (const qsizetype position : std::as_const(positions))
        if (changeAt(position, change))
            changed.append(position);
    // Told once every change is made: an observer reads the queue as it stands.
    for (const qsizetype position : std::as_const(changed))
        emit itemChanged(position);
    if (!changed.isEmpty())
        emit itemsChanged();
}

std::array<TransferEstimateInput, 2> TransferQueueStore::estimateInput() const {
    std::array<TransferEstimateInput, 2> queue;
    if (!rated_.empty()) {
        queue[0].state = TransferEstimateInput::State::transferring;
        queue[0].bytesPerSecond = items_.at(*rated_.begin()).bytesPerSecond;
    }
    constexpr quint64 largest = std::numeric_limits<quint64>::max();
    queue[1].state = TransferEstimateInput::State::waiting;
    // A plain cast would keep only the low 64 bits of the sum, so `largest` + 5 would come out as
    // 4.
    queue[1].total = remaining_ > largest ? largest : quint64(remaining_);
    return queue;
}

const TransferQueueItem* TransferQueueStore::ratedItem() const {
    return rated_.empty() ? nullptr : &items_.at(*rated_.begin());
}

std::optional<double> TransferQueueStore::movedFraction() const {
    if (totalBytes_ == 0)
        return std::nullopt;
    return static_cast<double>(static_cast<long double>(movedBytes_) / static_cast<long double>(totalBytes_));
}

void TransferQueueStore::reindex() {
    positions_.clear();
    repeatedPositions_.clear();
    rated_.clear();
    remaining_ = 0;
    totalBytes_ = 0;
    movedBytes_ = 0;
    positions_.reserve(items_.size());
    for (qsizetype position = 0; position < items_.size(); ++position) {
        const QUuid& id = items_.at(position).id;
        if (positions_.contains(id))
            repeatedPositions_[id].append(position);
        else
            positions_.insert(id, position);
        count(position);
    }
}

void TransferQueueStore::count(qsizetype position) {
    const TransferQueueItem& item = items_.at(position);
    if (countsRemaining(item))
        remaining_ += item.total - item.completed;
    totalBytes_ += item.total;
    // An item with 500 completed of 200 adds 200, so the moved bytes cannot pass the total.
    movedBytes_ += std::min(item.completed, item.total);
    if (isRated(item))
        rated_.insert(position);
}

void TransferQueueStore::uncount(qsizetype position) {
    const TransferQueueItem& item = items_.at(position);
    if (countsRemaining(item))
        remaining_ -= item.total - item.completed;
    totalBytes_ -= item.total;
    movedBytes_ -= std::min(item.completed, item.total);
    // Erasing a position that is not in the set does nothing, so no isRated() test is needed.
    rated_.erase(position);
}

bool TransferQueueStore::changeAt(qsizetype position, const std::function<bool(TransferQueueItem&)>& change) {
    // Must come before the callback: the item still holds the values it was counted with. Taken
    // out afterwards, the new values would be subtracted and the totals would drift.
    uncount(position);
    TransferQueueItem& item = items_[position];
    const QUuid id = item.id;
    const bool changed = change(item);
    // The id is what the index is built on; it is not the caller's to change.
    Q_ASSERT(item.id == id);
    count(position);
    return changed;
}

} // namespace kestrune
