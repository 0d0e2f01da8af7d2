#include "backups/core/save_backup_receipts.h"

#include "backups/core/save_backup_manifest_store.h"
#include "base/errors.h"
#include "base/hex_text.h"
#include "base/json_coding.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <algorithm>
#include <vector>

namespace kestrune::SaveBackupManifestStore {

namespace {

using State = SaveBackupManifest::Entry::State;
using Status = SaveBackupManifest::Status;

Json contextEntry(const SaveBackupManifest::Entry& entry) {
    Json object = Json::object();
    object["id"] = json::uuid(entry.id);
    object["path"] = json::string(entry.path);
    if (entry.remoteParentPath) {
        Json names = Json::array();
        for (const QString& name : *entry.remoteParentPath)
            names.push_back(json::string(name));
        object["remoteParentPath"] = std::move(names);
    }
    if (entry.remoteName)
        object["remoteName"] = json::string(*entry.remoteName);
    if (entry.localPath)
        object["localPath"] = json::string(*entry.localPath);
    object["size"] = entry.size;
    return object;
}

bool sameText(const QString& a, const QString& b) {
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

Status statusAfterReceipt(const SaveBackupManifest& manifest) {
    if (manifest.files.isEmpty())
        return Status::empty;
    const bool allDone = std::all_of(manifest.files.begin(), manifest.files.end(), [](const auto& entry) {
        return entry.state == State::completed && entry.actualBytes && entry.sha256;
    });
    return allDone ? Status::completed : Status::partial;
}

} // namespace

QString receiptContextDigest(const SaveBackupManifest& manifest) {
    std::vector<const SaveBackupManifest::Entry*> entries;
    entries.reserve(static_cast<std::size_t>(manifest.files.size()));
    for (const SaveBackupManifest::Entry& entry : manifest.files)
        entries.push_back(&entry);
    // Upper-case canonical texts all have one shape, so this is also the order of their bytes.
    std::stable_sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
        return json::uuidText(a->id) < json::uuidText(b->id);
    });

    Json context = Json::object();
    context["id"] = json::uuid(manifest.id);
    context["device"] = json::string(manifest.device);
    if (manifest.deviceIdentity)
        context["deviceIdentity"] = json::string(*manifest.deviceIdentity);
    context["profile"] = json::string(manifest.profile);
    context["storage"] = json::string(manifest.storage);
    Json files = Json::array();
    for (const auto* entry : entries)
        files.push_back(contextEntry(*entry));
    context["files"] = std::move(files);
    return lowercaseHexString(QCryptographicHash::hash(json::serialize(context), QCryptographicHash::Sha256));
}

SaveBackupManifest recordReceipt(const Receipt& receipt, const std::stop_token& token) {
    SaveBackupManifest manifest = loadManifest(receipt.manifestPath, token);
    if (receipt.expectedManifestID && *receipt.expectedManifestID != manifest.id)
        throw SaveBackupIntegrityError::receiptMismatch();
    if (receipt.expectedManifestDigest && *receipt.expectedManifestDigest != receiptContextDigest(manifest))
        throw SaveBackupIntegrityError::receiptMismatch();

    const QString backupFolder = QFileInfo(receipt.manifestPath).absolutePath();
    rejectSymlinkAncestors(receipt.destination);
    const QString place = relativePath(receipt.destination, backupFolder);
    if (manifest.files.isEmpty())
        throw SaveBackupIntegrityError::receiptMismatch();
    const auto found = std::find_if(manifest.files.begin(), manifest.files.end(), [&](const auto& entry) {
        return entry.queueID && *entry.queueID == receipt.queueID && entry.localPath &&
               sameText(*entry.localPath, place) &&
               (!receipt.expectedEntryID || entry.id == *receipt.expectedEntryID);
    });
    if (found == manifest.files.end())
        throw SaveBackupIntegrityError::receiptMismatch();

    // Hashed again here, whatever the caller measured: the receipt vouches for what is on disk.
    const StableDigest digest = stableDigest(receipt.destination, token);
    if (found->size != receipt.actualBytes || digest.bytes != receipt.actualBytes)
        throw SaveBackupIntegrityError::receiptMismatch();
    if (digest.sha256 != receipt.sha256)
        throw SaveBackupIntegrityError::receiptMismatch();

    if (found->state == State::completed) {
        if (found->actualBytes == receipt.actualBytes && found->sha256 == receipt.sha256)
            return manifest;
        throw SaveBackupIntegrityError::receiptAlreadyRecorded();
    }
    found->state = State::completed;
    found->size = receipt.actualBytes;
    found->actualBytes = receipt.actualBytes;
    found->sha256 = receipt.sha256;
    manifest.status = statusAfterReceipt(manifest);

    checkCancellation(token);
    save(manifest, receipt.manifestPath, token);
    return manifest;
}

void recordFailure(const QString& manifestPath, const QUuid& queueID, State state) {
    if (state == State::pending || state == State::completed)
        throw SaveBackupIntegrityError::receiptMismatch();
    SaveBackupManifest manifest = loadManifest(manifestPath);
    const auto found = std::find_if(manifest.files.begin(), manifest.files.end(), [&](const auto& entry) {
        return entry.queueID && *entry.queueID == queueID;
    });
    if (found == manifest.files.end())
        throw SaveBackupIntegrityError::receiptMismatch();
    if (found->state == State::completed)
        return;
    found->state = state;
    manifest.status = state == State::failed      ? Status::failed
                      : state == State::cancelled ? Status::cancelled
                                                  : Status::interrupted;
    save(manifest, manifestPath);
}

} // namespace kestrune::SaveBackupManifestStore
