#pragma once

#include "mtp/mtp_storage.h"
#include "transfers/transfer_journal_format.h"
#include "transfers/transfer_request.h"

#include <QList>

namespace kestrune {

// The journalled form of a queue request: the local side flattened from its fingerprint, the
// remote side by names only (storage name and capacity, parent path, the object's name, size and
// dates), since handles mean nothing after a reconnection. `storages` are the connected device's;
// a storage they do not list is named by its identifier as eight hexadecimal digits, capacity 0.
TransferJournalRequest journalRequest(const TransferQueueRequest& request, const QList<MTPStorage>& storages);

} // namespace kestrune
