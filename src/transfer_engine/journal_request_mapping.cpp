/*
 * Flattens a queue request into the record the journal keeps. An upload and a download each pass
 * an empty record through the same three helpers, for the local side, the storage and the binding.
 * Each helper writes its own fields, so their order is free, and a field no branch sets keeps the
 * record's default.
 */
#include "transfer_engine/journal_request_mapping.h"

#include "mtp/mtp_object.h"

#include <algorithm>

namespace kestrune {

namespace {

void fillStorage(TransferJournalRequest& journalled, quint32 storageID, const QList<MTPStorage>& storages) {
    const auto found = std::find_if(storages.cbegin(), storages.cend(),
                                    [&](const MTPStorage& storage) { return storage.id == storageID; });
    // With an empty list, storage 0x1A is named 0000001A: padded to eight digits, then
    // upper-cased.
    if (found == storages.cend()) {
        // Not localised: the journal is read back by later processes in any language.
        journalled.storageName = QStringLiteral("%1").arg(storageID, 8, 16, QLatin1Char('0')).toUpper();
        journalled.storageCapacity = 0;
        return;
    }
    journalled.storageName = found->displayName();
    journalled.storageCapacity = found->capacity;
}

void fillLocal(TransferJournalRequest& journalled, const QString& path,
               const LocalFileFingerprint& fingerprint) {
    journalled.setLocal(path, fingerprint);
}

// The binding's device identity and connection generation are not copied here.
void fillBinding(TransferJournalRequest& journalled, const TransferRequestBinding& binding) {
    // An unknown path and the root both give an empty list; only the flag set next tells them
    // apart.
    journalled.parentPathNames = binding.remoteParentPath.value_or(QStringList{});
    journalled.parentPathKnown = binding.remoteParentPath.has_value();
    journalled.backupManifestPath = binding.backupManifestPath;
    journalled.backupManifestID = binding.backupManifestID;
    journalled.backupManifestDigest = binding.backupManifestDigest;
    journalled.backupManifestEntryID = binding.backupManifestEntryID;
    journalled.agentOperationID = binding.agentOperationID;
    journalled.expectedSourceTree = binding.expectedSourceTree;
}

} // namespace

TransferJournalRequest journalRequest(const TransferQueueRequest& request,
                                      const QList<MTPStorage>& storages) {
    TransferJournalRequest journalled;
    if (const TransferQueueRequest::Upload* upload = request.upload()) {
        journalled.kind = TransferJournalRequest::Kind::upload;
        fillLocal(journalled, upload->localPath, upload->expectedSource);
        fillStorage(journalled, upload->storageID, storages);
        fillBinding(journalled, upload->binding);
        // Set outright, since only a download carries a choice to copy.
        journalled.replaceExisting = false;
        return journalled;
    }
    // Dereferenced unchecked: whatever is not an upload is taken as a download, so a third kind
    // needs its own branch above.
    const TransferQueueRequest::Download& download = *request.download();
    journalled.kind = TransferJournalRequest::Kind::download;
    fillLocal(journalled, download.destination, download.expectedDestination);
    fillStorage(journalled, download.object.storageID, storages);
    fillBinding(journalled, download.binding);
    journalled.remoteName = download.object.name;
    journalled.remoteSize = download.object.size;
    journalled.remoteCreatedAt = download.object.createdAt;
    journalled.remoteModifiedAt = download.object.modifiedAt;
    journalled.remoteIsFolder = download.object.isFolder();
    journalled.replaceExisting = download.replaceExisting;
    return journalled;
}

} // namespace kestrune
