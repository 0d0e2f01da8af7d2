#pragma once

#include "base/transfer_estimate_text.h"
#include "transfers/transfer_queue_item.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QUuid>
#include <array>
#include <functional>
#include <set>

namespace kestrune {

// The current transfer queue, in queue order, for the views to observe. It has no file: every
// item that runs is also in the transfer journal, which rebuilds the queue after a restart.
//
// A queue can hold thousands of items while one of them changes many times a second, so the store
// finds an item by its id and keeps what the queue's rate and remaining-time estimates read
// without walking the queue: a change of one item costs the same in a queue of any length.
class TransferQueueStore : public QObject {
    Q_OBJECT

public:
    explicit TransferQueueStore(QObject* parent = nullptr);

    const QList<TransferQueueItem>& items() const { return items_; }
    // The first item with this id; null when there is none.
    const TransferQueueItem* item(const QUuid& id) const;

    // Replaces the whole queue and tells observers once.
    void setItems(QList<TransferQueueItem> items);
    // Changes items in place and tells observers once when `change` answers that it changed
    // something: a change of a few items in a long queue copies nothing. It may change any item,
    // so the store looks at every item afterwards; a change of known items is changeItem(s).
    void changeItems(const std::function<bool(QList<TransferQueueItem>&)>& change);
    // Calls `change` on the first item with this id and tells observers when it answers that it
    // changed it; false when there is no such item or nothing changed.
    bool changeItem(const QUuid& id, const std::function<bool(TransferQueueItem&)>& change);
    // Calls `change` on every item with one of these ids, each once and in queue order, and tells
    // observers once when it answered that it changed one of them.
    void changeItems(const QList<QUuid>& ids, const std::function<bool(TransferQueueItem&)>& change);

    // The queue as its rate and remaining-time estimates read it (TransferEstimateText gives the
    // same answers for it as for items()): its first transferring item with a rate, then one
    // waiting item holding the bytes still to move of the whole queue, capped at the largest value.
    std::array<TransferEstimateInput, 2> estimateInput() const;
    // The item the queue's rate is read from: its first transferring item with a rate, or null.
    const TransferQueueItem* ratedItem() const;
    // The part of the whole queue already moved, 0 to 1: every item's completed bytes (at most its
    // size) over the sum of the sizes; nothing when the queue has no size at all. Kept as items
    // change, so reading it costs the same whatever the queue's length.
    std::optional<double> movedFraction() const;

signals:
    // After every change of the queue.
    void itemsChanged();
    // Before itemsChanged, once for each item that changeItem(s) by id changed: it changed in place,
    // and the queue still holds the same items in the same order. A change through setItems or the
    // whole list sends none, so an observer that saw none before itemsChanged reads the queue anew.
    void itemChanged(qsizetype position);

private:
    void reindex();
    // Adds or takes away what the item at this position counts towards the estimates.
    void count(qsizetype position);
    void uncount(qsizetype position);
    // Changes one item, its share of the estimates kept.
    bool changeAt(qsizetype position, const std::function<bool(TransferQueueItem&)>& change);

    QList<TransferQueueItem> items_;
    // The first position of each id, and the later ones of an id that occurs more than once (only a
    // hand-edited journal brings that back).
    QHash<QUuid, qsizetype> positions_;
    QHash<QUuid, QList<qsizetype>> repeatedPositions_;
    // Positions of the transferring items with a rate, in queue order.
    std::set<qsizetype> rated_;
    // Wide enough that no sum of item sizes wraps.
    unsigned __int128 remaining_ = 0;
    unsigned __int128 totalBytes_ = 0;
    unsigned __int128 movedBytes_ = 0;
};

} // namespace kestrune
