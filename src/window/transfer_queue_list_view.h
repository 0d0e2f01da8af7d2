#pragma once

#include "transfers/transfer_queue_item.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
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
    const QList<TransferQueueItem>& items() const { return items_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    int stride() const;
    int contentHeight() const;
    void updateScrollRange();
    void layoutRows();

    QList<TransferQueueItem> items_;
    QHash<QUuid, TransferQueueRow*> rows_;
    int rowHeight_;
};

} // namespace kestrune
