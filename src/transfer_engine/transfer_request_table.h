#pragma once

#include "transfers/transfer_request.h"

#include <QHash>
#include <QList>
#include <QUuid>

namespace kestrune {

// The request behind each queue item, by the item's id. A queued batch keeps the list its requests
// came in (shared with the caller, never copied request by request), so that queueing thousands of
// items costs an entry per item rather than a copy of each request.
class TransferRequestTable {
    struct Slot {
        QList<TransferQueueRequest> batch;
        qsizetype index = 0;
    };
    using Slots = QHash<QUuid, Slot>;

public:
    class const_iterator {
    public:
        const_iterator() = default;
        const TransferQueueRequest& operator*() const { return value(); }
        const TransferQueueRequest* operator->() const { return &value(); }
        const TransferQueueRequest& value() const { return it_->batch.at(it_->index); }
        const QUuid& key() const { return it_.key(); }
        const_iterator& operator++() {
            ++it_;
            return *this;
        }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;

    private:
        friend class TransferRequestTable;
        explicit const_iterator(Slots::const_iterator it)
            : it_(it) {}
        Slots::const_iterator it_;
    };

    const_iterator constFind(const QUuid& id) const { return const_iterator(slots_.constFind(id)); }
    const_iterator find(const QUuid& id) const { return constFind(id); }
    const_iterator cbegin() const { return const_iterator(slots_.cbegin()); }
    const_iterator cend() const { return const_iterator(slots_.cend()); }
    const_iterator begin() const { return cbegin(); }
    const_iterator end() const { return cend(); }
    bool contains(const QUuid& id) const { return slots_.contains(id); }
    qsizetype size() const { return slots_.size(); }
    bool isEmpty() const { return slots_.isEmpty(); }

    // Replaces the request of one id.
    void insert(const QUuid& id, TransferQueueRequest request) {
        slots_.insert(id, Slot{QList<TransferQueueRequest>{std::move(request)}, 0});
    }
    // The request of ids[i] is requests[i].
    void insertBatch(const QList<QUuid>& ids, const QList<TransferQueueRequest>& requests) {
        slots_.reserve(slots_.size() + ids.size());
        for (qsizetype index = 0; index < ids.size(); ++index)
            slots_.insert(ids.at(index), Slot{requests, index});
    }
    void remove(const QUuid& id) { slots_.remove(id); }
    void clear() { slots_.clear(); }
    // Keeps the entries whose id `keep` accepts.
    template <typename Keep> void keepOnly(Keep keep) {
        slots_.removeIf([&](Slots::iterator entry) { return !keep(entry.key()); });
    }

private:
    Slots slots_;
};

} // namespace kestrune
