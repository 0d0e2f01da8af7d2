#pragma once

#include "transfers/transfer_queue_item.h"
#include "window/transfer_queue_tally.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

namespace kestrune {

class TransferQueueRow;

// The transfer card's scrolling list, at most 180 points high. Rows exist only for the items in
// view and keep their item's identity while it stays there; a progress report repaints only the
// row whose item it changed, whatever the length of the queue.
class TransferQueueListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TransferQueueListView(QWidget* parent = nullptr);

    void setItems(const QList<TransferQueueItem>& items);
    // A new version of one item it holds, in the same place: only that item's row, while in view,
    // takes it, whatever the length of the list. False when it holds no item with this id, or holds
    // the id more than once: the caller then sets the whole list.
    bool updateItem(const TransferQueueItem& item);
    const QList<TransferQueueItem>& items() const { return items_; }
    // What the card sums up of the items, kept as they change.
    const TransferQueueTally& tally() const { return tally_; }

    QSize sizeHint() const override;
    // Never lower than it asks; as narrow as the card around it makes it (beside a scroll bar).
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    int stride() const;
    int contentHeight() const;
    void updateScrollRange();
    void layoutRows();

    QList<TransferQueueItem> items_;
    // Where each id first occurs, and the ids that occur more than once.
    QHash<QUuid, qsizetype> indexes_;
    QSet<QUuid> repeatedIDs_;
    TransferQueueTally tally_;
    QHash<QUuid, TransferQueueRow*> rows_;
    int rowHeight_;
};

} // namespace kestrune
