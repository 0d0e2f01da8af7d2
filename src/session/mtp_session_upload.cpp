/*
 * Entry point for sending a local item to the device, with two routes. Install mode hands one
 * package file to a DBI installer storage under its own name and checks only the source. The other
 * route gathers a fingerprint tree of the source and a snapshot of what the destination holds,
 * unless the caller supplied them, and passes both to uploadItem, which compares against them as
 * it goes. Source checks are repeated close to each use because the local file can change while a
 * transfer waits.
 */
#include "base/localization.h"
#include "base/macos_metadata.h"
#include "base/package_file_types.h"
#include "mtp/dbi_storage_role.h"
#include "mtp/mtp_protocol_error.h"
#include "session/mtp_device_session.h"
#include "session/upload_support.h"

namespace kestrune {

void MTPDeviceSession::upload(const QString& url, quint32 storageID, quint32 parentID, UploadMode mode,
                              const std::optional<LocalFileFingerprint>& expectedSource,
                              const std::optional<UploadReplacementSnapshot>& replacementSnapshot,
                              const std::optional<UploadSourceTree>& expectedSourceTree,
                              const Authorization& authorization, const ProgressCallback& progress,
                              std::stop_token token) {
    // An empty authorization means no check; otherwise it runs before anything else and can stop
    // the upload by throwing.
    if (authorization)
        authorization();
    if (isMacMetadataName(upload::lastPathComponent(url)))
        throw MTPProtocolError::unsupported(localized("macOS metadata files are excluded from uploads."));
    if (expectedSource && !expectedSource->matchesCurrentItem(url))
        throw MTPProtocolError::unsupported(
            localized("The upload source changed after the transfer was prepared. Start a new upload."));

    // Returns before the tree and the replacement snapshot are touched, so both arguments have no
    // effect on an install.
    if (mode == UploadMode::dbiPackageInstall) {
        uploadDBIPackage(url, storageID, parentID, expectedSource, progress, token);
        return;
    }

    const std::optional<UploadSourceTree> sourceTree =
        expectedSourceTree ? expectedSourceTree : valuesForUploadSourceTree(url, token);
    UploadReplacementSnapshot snapshot;
    // With no snapshot from the caller, the destination as it is now becomes the baseline. The
    // empty string is the relative path of the root item, the same key uploadItem uses.
    if (replacementSnapshot)
        snapshot = *replacementSnapshot;
    else
        captureUploadReplacementSnapshot(url, storageID, parentID, QString(), snapshot, token);
    uploadItem(url, storageID, parentID, QString(), expectedSource, sourceTree, snapshot, authorization,
               progress, token);
}

void MTPDeviceSession::uploadDBIPackage(const QString& url, quint32 storageID, quint32 parentID,
                                        const std::optional<LocalFileFingerprint>& expectedSource,
                                        const ProgressCallback& progress, std::stop_token token) {
    const QList<MTPStorage> known = storages();
    const auto storage = std::find_if(known.cbegin(), known.cend(),
                                      [&](const MTPStorage& candidate) { return candidate.id == storageID; });
    const std::optional<MTPDeviceInfo> info = deviceInfo();
    // The end check must stay first, because the later terms dereference the iterator. An
    // accessCapability of 0 is MTP's code for read-write storage, and both send operations are
    // needed since an upload is a SendObjectInfo followed by a SendObject.
    const bool installer = storage != known.cend() &&
                           DBIStorageClassifier::role(*storage, profile()) == DBIStorageRole::installer &&
                           storage->accessCapability == 0 &&
                           upload::supportsOperation(info, MTPOperation::sendObjectInfo) &&
                           upload::supportsOperation(info, MTPOperation::sendObject);
    if (!installer)
        throw MTPProtocolError::unsupported(
            localized("The destination does not support DBI package installation."));

    const QString sourceName = upload::lastPathComponent(url);
    if (!SwitchPackageFormat::fromFileName(sourceName))
        throw MTPProtocolError::unsupported(localizedFormat("Unsupported DBI package: %1").arg(sourceName));
    const upload::LocalItem item = upload::readLocalItem(url);
    if (!item.isRegularFile)
        throw MTPProtocolError::unsupported(
            localizedFormat("Unsupported or unreadable package: %1").arg(sourceName));

    MTPUploadInfo upload;
    upload.storageID = storageID;
    upload.parentID = parentID;
    upload.name = sourceName;
    // A missing or negative size becomes 0, so the cast cannot turn -1 into a huge unsigned
    // length.
    upload.size = quint64(std::max<qint64>(item.size.value_or(0), 0));
    upload.isFolder = false;
    upload.createdAt = item.createdAt;
    upload.modifiedAt = item.modifiedAt;

    // Second check of the same fingerprint: upload() made the first one before the storage and
    // device queries, which take time.
    if (expectedSource && !expectedSource->matchesCurrentItem(url))
        throw MTPProtocolError::unsupported(
            localized("The upload source changed before it could be sent. Start a new upload."));
    sendFileObject(upload, url, std::nullopt, progress, token);
    // The bytes have already gone out by now, so this can only report the change. The exception
    // here does not mean that the device received nothing.
    if (expectedSource && !expectedSource->matchesCurrentItem(url))
        throw MTPProtocolError::unsupported(localized(
            "The upload source changed while it was being sent. DBI accepted the transfer; installation "
            "status is unverified. Check the console before retrying."));
}

} // namespace kestrune
