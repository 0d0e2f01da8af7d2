#pragma once

#include "transfers/transfer_queue_item.h"

#include <QList>
#include <QObject>
#include <functional>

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
    // Changes items in place and tells observers once when `change` answers that it changed
    // something: a change of a few items in a long queue copies nothing.
    void changeItems(const std::function<bool(QList<TransferQueueItem>&)>& change);

signals:
    void itemsChanged();

private:
    QList<TransferQueueItem> items_;
};

} // namespace kestrune
