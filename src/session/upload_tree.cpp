#include "base/errors.h"
#include "base/localization.h"
#include "base/log_line.h"
#include "mtp/mtp_protocol_error.h"
#include "session/local_items.h"
#include "session/name_rules.h"
#include "session/object_creation.h"
#include "session/object_edits.h"
#include "session/safe_upload.h"
#include "session/upload_own_writes.h"

#include <QSet>

namespace kestrune {

namespace {

[[noreturn]] void refuse(const char* english, const QStringList& values = {}) {
    throw MTPProtocolError::unsupported(english, values);
}

[[noreturn]] void refuseChangedTree() {
    refuse(QT_TRID_NOOP("The upload source tree changed after it was prepared. Start a new upload."));
}

// Whether a failed send can have left an object behind: not when the device refused the object
// itself or when the description could not even be encoded.
bool mayHaveCreatedObject(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const MTPProtocolError& error) {
        if (error.errorCase() == MTPProtocolError::Case::unsupported)
            return false;
        return !(error.errorCase() == MTPProtocolError::Case::response &&
                 error.operation() == rawValue(MTPOperation::sendObjectInfo));
    } catch (...) {
        return true;
    }
}

// The handle the device gave the temporary object of this name, as the session noted it.
std::optional<quint32> temporaryHandle(const UploadTemporaries& temporaries, const QString& name) {
    for (const UploadTemporary& temporary : temporaries.outstanding())
        if (temporary.name == name)
            return temporary.handle;
    return std::nullopt;
}

} // namespace

UploadReplacementSnapshot SafeUpload::afterOwnWrites(const UploadReplacementSnapshot& reviewed,
                                                     const QString& localPath, quint32 storageID,
                                                     quint32 parentID, const std::stop_token& token) {
    if (!ownWrites_ || ownWrites_->isEmpty())
        return reviewed;
    UploadReplacementSnapshot snapshot = reviewed;
    // A key sorts before the keys below it, so a folder an earlier upload made is found before its
    // contents are looked for in it.
    for (auto entry = reviewed.entries.cbegin(); entry != reviewed.entries.cend(); ++entry) {
        const QString& key = entry.key();
        quint32 parent = parentID;
        QString name = localitems::lastPathComponent(localPath);
        if (!key.isEmpty()) {
            const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
            const auto above = snapshot.entries.constFind(slash < 0 ? QString() : key.left(slash));
            if (above == snapshot.entries.cend() || !above->existingObject() ||
                !above->existingObject()->isFolder())
                continue;
            parent = above->existingObject()->id;
            name = key.mid(slash + 1);
        }
        const QString deviceName = edits::validatedName(name);
        const std::optional<UploadOwnWrites::Left> left = ownWrites_->find(storageID, parent, deviceName);
        if (!left)
            continue;
        // Only what stands there now, exactly as the run left it, is taken for reviewed: a change
        // made by someone else since is still refused when the upload reaches it.
        const QList<MTPObject> named =
            folder(storageID, parent, Look::keptWhenChecked, {deviceName, std::nullopt, {}}, token)
                .named(deviceName);
        if (named.size() == 1 && left->isStanding(named.first()))
            snapshot.entries.insert(key, UploadReplacementSnapshot::Expected::object(named.first()));
    }
    return snapshot;
}

void SafeUpload::recordOwnWrite(quint32 storageID, quint32 parentID, const QString& name, quint32 objectID,
                                bool isFolder) {
    if (!ownWrites_)
        return;
    UploadOwnWrites::Left left{objectID, isFolder, std::nullopt};
    // A committed file as its commit read and renamed it, without asking the device again.
    if (!isFolder)
        if (const std::optional<KeptListings::Judged> kept =
                channel_.keptListings().judged(storageID, parentID, {}, {objectID}))
            for (const MTPObject& object : kept->objects)
                if (object.id == objectID)
                    left.object = object;
    ownWrites_->record(storageID, parentID, name, std::move(left));
}

void SafeUpload::uploadItem(const QString& localPath, quint32 storageID, quint32 parentID,
                            const QString& relativePath,
                            const std::optional<LocalFileFingerprint>& expectedSource,
                            const std::optional<UploadSourceTree>& expectedSourceTree,
                            const UploadReplacementSnapshot& replacementSnapshot,
                            const std::stop_token& token) {
    authorize();
    if (expectedSourceTree) {
        const auto entry = expectedSourceTree->constFind(relativePath);
        if (entry == expectedSourceTree->constEnd() || !entry->matchesCurrentItem(localPath))
            refuse(QT_TRID_NOOP("The upload source changed after it was prepared. Start a new upload."));
        if (relativePath.isEmpty()) {
            const std::optional<UploadSourceTree> now = sourceTree(localPath, token);
            if (!now || *now != *expectedSourceTree)
                refuseChangedTree();
        }
    }
    const localitems::LocalItem item = localitems::readLocalItem(localPath);
    // A link would be sent with the target's bytes under the link's size and then fail its
    // verification; refuse it before anything reaches the device.
    if (item.isSymbolicLink)
        refuse(QT_TRID_NOOP("The upload source contains an unsupported item."));

    const QString sourceName = localitems::lastPathComponent(localPath);
    // The one name this item has on the device: looked up, compared, committed and verified.
    const QString deviceName = edits::validatedName(sourceName);
    // A folder this batch has re-checked is not asked again: the commit re-checks it before the
    // final name is given.
    const QList<MTPObject> named =
        folder(storageID, parentID, Look::keptWhenChecked, {deviceName, std::nullopt, {}}, token)
            .named(deviceName);
    if (named.size() > 1)
        refuse(QT_TRID_NOOP("The destination contains more than one item named “%1”. Refresh the folder and "
                            "review it before uploading."),
               {sourceName});
    const std::optional<MTPObject> existing = named.isEmpty() ? std::nullopt : std::optional(named.first());
    if (!replacementSnapshot.matches(relativePath, existing))
        refuse(QT_TRID_NOOP(
            "The destination changed after replacement was reviewed. Refresh the folder and try again."));

    if (!item.isDirectory) {
        if (existing && existing->isFolder())
            refuse(QT_TRID_NOOP(
                       "Cannot replace “%1” because the device already contains a folder with that name."),
                   {sourceName});
        MTPUploadInfo info;
        info.storageID = storageID;
        info.parentID = parentID;
        info.name = temporaryUploadName();
        info.size = quint64(std::max<qint64>(item.size.value_or(0), 0));
        info.isFolder = false;
        info.createdAt = item.createdAt;
        info.modifiedAt = item.modifiedAt;
        if (expectedSource && !expectedSource->matchesCurrentItem(localPath))
            refuse(QT_TRID_NOOP("The upload source changed before it could be sent. Start a new upload."));
        if (!facts_.supports(MTPOperation::setObjectPropValue) ||
            !facts_.supports(MTPOperation::deleteObject))
            refuse(existing ? QT_TRID_NOOP(
                                  "This device does not support safe replacement of existing files over MTP.")
                            : QT_TRID_NOOP("This device does not report support for safe uploads over MTP."));

        // A send that fails or is cancelled takes its temporary object with it while the session
        // can still reach the device; otherwise a hidden leftover would pile up on the console.
        const auto removeTemporary = [&](std::optional<quint32> handle) {
            if (!channel_.isOpen()) {
                channel_.logWarn(LogLine(QStringLiteral("mtp.upload.temporary-left"))
                                     .field("reason", "session-closed")
                                     .field("name", info.name));
                return;
            }
            try {
                if (!handle) {
                    const QList<MTPObject> current =
                        folder(storageID, parentID, Look::recheck, {info.name, std::nullopt, {}}, {})
                            .named(info.name);
                    const auto found =
                        std::find_if(current.cbegin(), current.cend(), [&](const MTPObject& object) {
                            return !object.isFolder() && object.name == info.name;
                        });
                    if (found == current.cend())
                        return;
                    handle = found->id;
                }
                deleteObject(*handle, storageID, parentID);
                channel_.logInfo(LogLine(QStringLiteral("mtp.upload.temporary-removed"))
                                     .field("object", *handle)
                                     .field("name", info.name));
            } catch (const std::exception& error) {
                channel_.logError(
                    error,
                    LogLine(QStringLiteral("mtp.upload.temporary-cleanup-failed")).field("name", info.name));
            }
        };

        quint32 handle = 0;
        try {
            handle = creation::sendFileObject(channel_, info, localPath, sourceName, progress_, token,
                                              keepSessionOnStop_);
        } catch (const ObjectSourceEndedEarly&) {
            // Made shorter while it was read (rewritten in place, a log rotated): what the device
            // has of it goes, by the handle the session noted, and the change is told as one.
            removeTemporary(temporaryHandle(channel_.uploadTemporaries(), info.name));
            checkCancellation(token);
            throw sourceChangedWhileRead();
        } catch (...) {
            if (mayHaveCreatedObject(std::current_exception()))
                removeTemporary(std::nullopt);
            throw;
        }
        if (token.stop_requested()) {
            removeTemporary(handle);
            throw CancellationError{};
        }
        // Runs to its end whatever happens to the upload's token: it takes none.
        commitUploadedFile(handle, deviceName, storageID, parentID, relativePath, localPath, expectedSource,
                           existing, replacementSnapshot);
        recordOwnWrite(storageID, parentID, deviceName, handle, false);
        return;
    }

    if (existing && !existing->isFolder())
        refuse(QT_TRID_NOOP("Cannot merge “%1” because the device already contains a file with that name."),
               {sourceName});
    quint32 target = 0;
    if (existing) {
        target = existing->id;
    } else {
        authorize();
        MTPUploadInfo info;
        info.storageID = storageID;
        info.parentID = parentID;
        info.name = deviceName;
        info.size = 0;
        info.isFolder = true;
        info.createdAt = item.createdAt;
        info.modifiedAt = item.modifiedAt;
        const quint64 noted = channel_.keptListings().changesNoted();
        target = creation::sendObjectInfo(channel_, info, token);
        // Nothing is in the folder just made.
        if (const std::optional<quint64> revision =
                channel_.keptListings().keepEmpty(storageID, target, noted + 1))
            checked_.insert({storageID, target}, *revision);
    }
    // Before anything is written inside, which moves the folder's dates: a later item of the run
    // finds it ours even when this one fails halfway.
    recordOwnWrite(storageID, parentID, deviceName, target, true);

    QStringList children = localitems::visibleChildNames(localPath);
    sortInFileManagerOrder(children);
    if (expectedSourceTree) {
        const QString prefix = relativePath.isEmpty() ? QString() : relativePath + QLatin1Char('/');
        QSet<QString> expectedNames;
        for (auto key = expectedSourceTree->keyBegin(); key != expectedSourceTree->keyEnd(); ++key) {
            if (!key->startsWith(prefix))
                continue;
            const QString rest = key->mid(prefix.size());
            if (!rest.isEmpty() && !rest.contains(QLatin1Char('/')))
                expectedNames.insert(rest);
        }
        if (expectedNames != QSet<QString>(children.cbegin(), children.cend()))
            refuseChangedTree();
    }
    for (const QString& child : children) {
        checkCancellation(token);
        const QString childKey = childRelativePath(relativePath, child);
        std::optional<LocalFileFingerprint> childExpected;
        if (expectedSourceTree) {
            const auto entry = expectedSourceTree->constFind(childKey);
            if (entry != expectedSourceTree->constEnd())
                childExpected = *entry;
        }
        uploadItem(localitems::childPath(localPath, child), storageID, target, childKey, childExpected,
                   expectedSourceTree, replacementSnapshot, token);
    }

    if (!relativePath.isEmpty())
        return;
    if (expectedSourceTree) {
        const std::optional<UploadSourceTree> now = sourceTree(localPath, token);
        if (!now || *now != *expectedSourceTree)
            refuseChangedTree();
    }
    verifyUploadedItem(localPath, storageID, parentID, std::nullopt, token);
}

} // namespace kestrune
