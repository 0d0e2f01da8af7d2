/*
 * Uploads one local item and, for a folder, everything below it. Each item is checked against the
 * prepared source tree and the destination snapshot before anything is sent. A file goes to the
 * device under a temporary name and is then handed to commitUploadedFile with its final name; a
 * folder is merged into an existing one or created directly, after which the method calls itself
 * for each child. The relative path, empty at the root, is the key into both the tree and the
 * snapshot. For a folder upload, the root call ends by rereading the source tree and verifying the
 * result.
 */
#include "base/localization.h"
#include "mtp/mtp_protocol_error.h"
#include "session/mtp_device_session.h"
#include "session/name_order.h"
#include "session/upload_support.h"

#include <QSet>

namespace kestrune {

namespace {

[[noreturn]] void refuse(const QString& text) {
    throw MTPProtocolError::unsupported(text);
}

[[noreturn]] void refuseChangedTree() {
    refuse(localized("The upload source tree changed after it was prepared. Start a new upload."));
}

// Whether a failed send can have left an object behind: not when the device refused the object
// itself or when the description could not even be encoded.
bool mayHaveCreatedObject(const std::exception_ptr& failure) {
    // Rethrowing is the way to look at the type of an exception held in an exception_ptr.
    try {
        std::rethrow_exception(failure);
    } catch (const MTPProtocolError& error) {
        // This is also the case that refuse() throws.
        if (error.errorCase() == MTPProtocolError::Case::unsupported)
            return false;
        // The operation matters: a refused SendObjectInfo created nothing, while an error response
        // to SendObject comes after the device had accepted the description, so an object may
        // exist.
        return !(error.errorCase() == MTPProtocolError::Case::response &&
                 error.operation() == rawValue(MTPOperation::sendObjectInfo));
    } catch (...) {
        // For an unknown failure the answer is yes, as a needless search costs one listing and a
        // wrong no would leave the object behind.
        return true;
    }
}

} // namespace

void MTPDeviceSession::uploadItem(const QString& url, quint32 storageID, quint32 parentID,
                                  const QString& relativePath,
                                  const std::optional<LocalFileFingerprint>& expectedSource,
                                  const std::optional<UploadSourceTree>& expectedSourceTree,
                                  const UploadReplacementSnapshot& replacementSnapshot,
                                  const Authorization& authorization, const ProgressCallback& progress,
                                  std::stop_token token) {
    // Runs again for each item of the tree, so permission withdrawn midway stops the upload at the
    // next item.
    if (authorization)
        authorization();
    if (expectedSourceTree) {
        // A path without an entry was not there when the tree was prepared and is refused just
        // like a changed one.
        const auto entry = expectedSourceTree->constFind(relativePath);
        if (entry == expectedSourceTree->constEnd() || !entry->matchesCurrentItem(url))
            refuse(localized("The upload source changed after it was prepared. Start a new upload."));
        // Only the root compares the whole tree, before the first send. Deeper items rely on their
        // own entry, which spares a full reread of the source at each level.
        if (relativePath.isEmpty()) {
            const std::optional<UploadSourceTree> now = valuesForUploadSourceTree(url, token);
            if (!now || *now != *expectedSourceTree)
                refuseChangedTree();
        }
    }
    const upload::LocalItem item = upload::readLocalItem(url);
    // A link would be sent with the target's bytes under the link's size and then fail its
    // verification; refuse it before anything reaches the device.
    if (item.isSymbolicLink)
        refuse(localized("The upload source contains an unsupported item."));

    const QString sourceName = upload::lastPathComponent(url);
    // The one name this item has on the device: looked up, compared, committed and verified.
    const QString deviceName = validatedName(sourceName);
    const QList<MTPObject> named = upload::objectsNamed(list(storageID, parentID, token), deviceName);
    if (named.size() > 1)
        refuse(
            localizedFormat("The destination contains more than one item named “%1”. Refresh the folder and "
                            "review it before uploading.")
                .arg(sourceName));
    // At most one match is left here, so the first is the only candidate for replacing or merging.
    const std::optional<MTPObject> existing = named.isEmpty() ? std::nullopt : std::optional(named.first());
    if (!upload::replacementMatches(replacementSnapshot, relativePath, existing))
        refuse(localized(
            "The destination changed after replacement was reviewed. Refresh the folder and try again."));

    if (!item.isDirectory) {
        if (existing && existing->isFolder())
            refuse(localizedFormat(
                       "Cannot replace “%1” because the device already contains a folder with that name.")
                       .arg(sourceName));
        MTPUploadInfo info;
        info.storageID = storageID;
        info.parentID = parentID;
        // The final name stays untouched while bytes are moving, so a broken transfer cannot
        // damage the existing file.
        info.name = upload::temporaryUploadName();
        info.size = quint64(std::max<qint64>(item.size.value_or(0), 0));
        info.isFolder = false;
        info.createdAt = item.createdAt;
        info.modifiedAt = item.modifiedAt;
        // Last look at the source before sending, after the device listing above has taken its
        // time.
        if (expectedSource && !expectedSource->matchesCurrentItem(url))
            refuse(localized("The upload source changed before it could be sent. Start a new upload."));
        // Asked for even when nothing is replaced, because each file starts out under a temporary
        // name and a failed one has to be deletable.
        if (!upload::supportsOperation(deviceInfo(), MTPOperation::setObjectPropValue) ||
            !upload::supportsOperation(deviceInfo(), MTPOperation::deleteObject))
            refuse(existing ? localized(
                                  "This device does not support safe replacement of existing files over MTP.")
                            : localized("This device does not report support for safe uploads over MTP."));

        // A send that fails or is cancelled takes its temporary object with it while the session
        // can still reach the device; otherwise a hidden leftover would pile up on the console.
        const auto removeTemporary = [&](std::optional<quint32> handle) {
            // A token without a source can never be stopped. The upload's own token may already
            // be, and would then cut the cleanup short.
            const std::stop_token never;
            if (!isOpen()) {
                logWarn(QStringLiteral("mtp.upload.temporary-left name=") + info.name +
                        QStringLiteral(" reason=session-closed"));
                return;
            }
            try {
                // No handle is known when the send threw instead of returning one, so the object
                // is looked up by its temporary name in the destination folder.
                if (!handle) {
                    const QList<MTPObject> current = list(storageID, parentID, never);
                    const auto found =
                        std::find_if(current.cbegin(), current.cend(), [&](const MTPObject& object) {
                            return !object.isFolder() && object.name == info.name;
                        });
                    // Not listed means the device kept nothing, so there is nothing to remove.
                    if (found == current.cend())
                        return;
                    handle = found->id;
                }
                deleteObject(*handle, never);
                logInfo(QStringLiteral("mtp.upload.temporary-removed object=") + QString::number(*handle) +
                        QStringLiteral(" name=") + info.name);
            } catch (const std::exception& error) {
                // Logged and not thrown, so that the caller gets the failure that led to the
                // cleanup.
                logError(error, QStringLiteral("mtp.upload.temporary-cleanup-failed name=") + info.name);
            }
        };

        quint32 handle = 0;
        try {
            handle = sendFileObject(info, url, sourceName, progress, token);
        } catch (...) {
            // Has to run inside the handler, where current_exception() still refers to the failed
            // send.
            if (mayHaveCreatedObject(std::current_exception()))
                removeTemporary(std::nullopt);
            throw;
        }
        // Covers a stop that arrives once the send has succeeded. This is the last point where
        // cancelling only costs the temporary object.
        if (token.stop_requested()) {
            removeTemporary(handle);
            throw CancellationError{};
        }
        // Runs to its end whatever happens to the upload's token: it takes none.
        commitUploadedFile(handle, deviceName, storageID, parentID, relativePath, url, expectedSource,
                           existing, replacementSnapshot, authorization);
        return;
    }

    if (existing && !existing->isFolder())
        refuse(localizedFormat("Cannot merge “%1” because the device already contains a file with that name.")
                   .arg(sourceName));
    quint32 target = 0;
    // An existing folder is reused with its handle, so its other contents stay and the children
    // are added to it.
    if (existing) {
        target = existing->id;
    } else {
        // Asked again because the listing and checks above took time and the next step changes the
        // device.
        if (authorization)
            authorization();
        MTPUploadInfo info;
        info.storageID = storageID;
        info.parentID = parentID;
        info.name = deviceName;
        info.size = 0;
        info.isFolder = true;
        info.createdAt = item.createdAt;
        info.modifiedAt = item.modifiedAt;
        // Folders are created under their final name, with no temporary stage. The returned handle
        // becomes the parent of the children.
        target = sendObjectInfo(info, token);
    }

    QStringList children = upload::visibleChildNames(url);
    sortInFileManagerOrder(children);
    if (expectedSourceTree) {
        // Picks out the direct children of this folder. With relativePath "a" the prefix is "a/":
        // the key "a/b" yields "b", "a/b/c" is dropped because a slash remains, and "ab" fails the
        // prefix test. At the root the prefix is empty and the root's own empty key is dropped by
        // the isEmpty() test.
        const QString prefix = relativePath.isEmpty() ? QString() : relativePath + QLatin1Char('/');
        QSet<QString> expectedNames;
        for (auto key = expectedSourceTree->keyBegin(); key != expectedSourceTree->keyEnd(); ++key) {
            if (!key->startsWith(prefix))
                continue;
            const QString rest = key->mid(prefix.size());
            if (!rest.isEmpty() && !rest.contains(QLatin1Char('/')))
                expectedNames.insert(rest);
        }
        // Comparing sets finds both added and missing children, whatever their order.
        if (expectedNames != QSet<QString>(children.cbegin(), children.cend()))
            refuseChangedTree();
    }
    for (const QString& child : children) {
        checkCancellation(token);
        const QString childKey = upload::childRelativePath(relativePath, child);
        std::optional<LocalFileFingerprint> childExpected;
        if (expectedSourceTree) {
            // The child gets its own entry as expectedSource, which allows one more check right
            // before its bytes are sent.
            const auto entry = expectedSourceTree->constFind(childKey);
            if (entry != expectedSourceTree->constEnd())
                childExpected = *entry;
        }
        uploadItem(upload::childPath(url, child), storageID, target, childKey, childExpected,
                   expectedSourceTree, replacementSnapshot, authorization, progress, token);
    }

    // Nested folders stop here; the root call does the closing checks once for the whole tree.
    if (!relativePath.isEmpty())
        return;
    // Finds changes made during the transfer, including to items sent early on, whose own checks
    // were long past.
    if (expectedSourceTree) {
        const std::optional<UploadSourceTree> now = valuesForUploadSourceTree(url, token);
        if (!now || *now != *expectedSourceTree)
            refuseChangedTree();
    }
    // Reached only for a folder root, as files return after their commit above.
    verifyUploadedItem(url, storageID, parentID, std::nullopt, token);
}

} // namespace kestrune
