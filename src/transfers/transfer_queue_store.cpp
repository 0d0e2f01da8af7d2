#include "transfers/transfer_queue_store.h"

namespace kestrune {

TransferQueueStore::TransferQueueStore(QObject* parent)
    : QObject(parent) {}

void TransferQueueStore::setItems(QList<TransferQueueItem> items) {
    items_ = std::move(items);
    emit itemsChanged();
}

void TransferQueueStore::changeItems(const std::function<bool(QList<TransferQueueItem>&)>& change) {
    if (change(items_))
        emit itemsChanged();
}

} // namespace kestrune
