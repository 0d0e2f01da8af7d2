#pragma once

#include "transfers/transfer_queue_item.h"

#include <QList>
#include <QObject>

namespace kestrune {

// The current transfer queue, in queue order, for the views to observe. It has no file: every
// item that runs is also in the transfer journal, which rebuilds the queue after a restart.
class TransferQueueStore : public QObject {
    Q_OBJECT

public:
    explicit TransferQueueStore(QObject* parent = nullptr);

    const QList<TransferQueueItem>& items() const { return items_; }
    // Replaces the whole queue and tells observers once.
    void setItems(QList<TransferQueueItem> items);

signals:
    void itemsChanged();

private:
    QList<TransferQueueItem> items_;
};

} // namespace kestrune
