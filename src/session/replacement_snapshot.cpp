/*
 * Records what an upload would meet on the device and what its local source looks like.
 * captureSnapshot walks the local item and asks a lister for each destination name, and once a
 * folder has no counterpart, captureAbsentUploadTree finishes that subtree from local data alone.
 * sourceTree builds the matching record of local fingerprints. Both records key the starting item
 * by the empty path and its children by childRelativePath. matches then compares an object found
 * in the destination with the entry recorded for its path.
 */
#include "base/errors.h"
#include "base/file_system.h"
#include "base/localization.h"
#include "mtp/mtp_protocol_error.h"
#include "session/local_items.h"
#include "session/name_rules.h"
#include "session/object_edits.h"
#include "session/object_listing.h"
#include "session/safe_upload.h"

#include <QDir>
#include <QFileInfo>

namespace kestrune {

namespace {

[[noreturn]] void refuseUnsupportedItem() {
    throw MTPProtocolError::unsupported(QT_TRID_NOOP("The upload source contains an unsupported item."));
}

// Depth first below `folder`: every visible item fingerprinted under its relative key. Links and
// items that are neither folders nor regular files are refused; a folder that cannot be read
// stops the walk.
void collectSourceTree(const QString& folder, const QString& relativePath, UploadSourceTree& tree,
                       const std::stop_token& token) {
    QStringList names;
    try {
        // Only the listing is translated into this message; an error from reading or
        // fingerprinting an item below leaves as it is.
        names = localitems::visibleChildNames(folder);
    } catch (const FileSystemError&) {
        throw MTPProtocolError::unsupported(QT_TRID_NOOP("The upload source could not be enumerated."));
    }
    for (const QString& name : names) {
        checkCancellation(token);
        const QString path = localitems::childPath(folder, name);
        const localitems::LocalItem item = localitems::readLocalItem(path);
        // The link test comes before any descent, so a link to a folder is refused and the
        // recursion cannot loop through it.
        if (item.isSymbolicLink || (!item.isDirectory && !item.isRegularFile))
            refuseUnsupportedItem();
        const QString key = childRelativePath(relativePath, name);
        // The folder itself gets an entry before its children, so an empty folder still shows in
        // the tree.
        tree.insert(key, LocalFileFingerprint::read(path));
        if (item.isDirectory)
            collectSourceTree(path, key, tree, token);
    }
}

// Every name below is checked as well: a name the device refuses stops the upload before its
// first byte, not in the middle of the tree.
void captureAbsentUploadTree(const QString& localPath, const QString& relativePath,
                             UploadReplacementSnapshot& snapshot) {
    // Called only for its exception; the returned name is dropped because nothing is looked up
    // here.
    edits::validatedName(localitems::lastPathComponent(localPath));
    snapshot.entries.insert(relativePath, UploadReplacementSnapshot::Expected::absent());
    if (!localitems::readLocalItem(localPath).isDirectory)
        return;
    for (const QString& child : localitems::visibleChildNames(localPath))
        captureAbsentUploadTree(localitems::childPath(localPath, child),
                                childRelativePath(relativePath, child), snapshot);
}

} // namespace

// The temporary SafeUpload lives for the whole recursion, so what it has checked serves every
// level, and that record ends with the call.
void SafeUpload::captureReplacementSnapshot(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                                            const QString& localPath, quint32 storageID, quint32 parentID,
                                            const QString& relativePath, UploadReplacementSnapshot& snapshot,
                                            const std::stop_token& token) {
    // Only the objects of the item's name are judged: they are read afresh; a folder the session
    // has listed is re-checked with its handles, once per capture.
    SafeUpload lookup(channel, facts);
    captureSnapshot(
        [&](quint32 storage, quint32 parent, const QString& name) {
            return lookup.folder(storage, parent, Look::keptWhenChecked, {name, std::nullopt, {}}, token)
                .named(name);
        },
        localPath, storageID, parentID, relativePath, snapshot, token);
}

// Example: local folder A holds file b, and the device has a folder A with id 7 but no b. The root
// entry becomes object 7, b is looked up under parent 7 and recorded absent, and the confirmation
// flag stays untouched. Were b a file there, the flag would be raised.
void SafeUpload::captureSnapshot(const FolderLister& list, const QString& localPath, quint32 storageID,
                                 quint32 parentID, const QString& relativePath,
                                 UploadReplacementSnapshot& snapshot, const std::stop_token& token) {
    checkCancellation(token);
    const bool isDirectory = localitems::readLocalItem(localPath).isDirectory;
    // Looked up under the name the item will have on the device, the one the upload checks.
    const QString localName = localitems::lastPathComponent(localPath);
    const QString deviceName = edits::validatedName(localName);
    const QList<MTPObject> named = list(storageID, parentID, deviceName);
    // Names match ignoring case, so a.txt beside A.TXT already counts as two, and neither can be
    // picked as the one to replace.
    if (named.size() > 1)
        throw MTPProtocolError::unsupported(
            QT_TRID_NOOP(
                "The device contains multiple items named %1; refresh the folder before continuing."),
            {localName});
    const std::optional<MTPObject> match = named.isEmpty() ? std::nullopt : std::optional(named.first());
    snapshot.entries.insert(relativePath, match ? UploadReplacementSnapshot::Expected::object(*match)
                                                : UploadReplacementSnapshot::Expected::absent());
    if (!isDirectory) {
        // Only a file meeting a file raises the flag. It is never lowered here, so one hit
        // anywhere in the tree is enough.
        if (match && !match->isFolder())
            snapshot.requiresConfirmation = true;
        return;
    }
    // Nothing can stand below a device file, so the children get no entries and matches answers
    // false for their paths.
    if (match && !match->isFolder())
        return;
    for (const QString& child : localitems::visibleChildNames(localPath)) {
        const QString childURL = localitems::childPath(localPath, child);
        const QString childKey = childRelativePath(relativePath, child);
        // The matched folder's id is the parent for the next level; without a match there is no
        // parent to ask about.
        if (match)
            captureSnapshot(list, childURL, storageID, match->id, childKey, snapshot, token);
        else
            captureAbsentUploadTree(childURL, childKey, snapshot);
    }
}

std::optional<UploadSourceTree> SafeUpload::sourceTree(const QString& localPath,
                                                       const std::stop_token& token) {
    if (!localitems::readLocalItem(localPath).isDirectory)
        return std::nullopt;
    UploadSourceTree tree;
    // collectSourceTree adds only what lies below the folder, so the root's own fingerprint goes
    // in here.
    tree.insert(QString(), LocalFileFingerprint::read(localPath));
    collectSourceTree(QDir::cleanPath(QFileInfo(localPath).absoluteFilePath()), QString(), tree, token);
    return tree;
}

// A path with no entry never matches, unlike a path recorded as absent, which matches exactly when
// no object is given.
bool UploadReplacementSnapshot::matches(const QString& path, const std::optional<MTPObject>& object) const {
    const auto entry = entries.constFind(path);
    if (entry == entries.constEnd())
        return false;
    const std::optional<MTPObject>& expected = entry->existingObject();
    if (!expected)
        return !object.has_value();
    if (!object)
        return false;
    // The id alone is not enough: the same id with size 100 recorded and 120 now is a mismatch. A
    // name that differs only in case still matches.
    return expected->id == object->id && expected->storageID == object->storageID &&
           expected->parentID == object->parentID && expected->isFolder() == object->isFolder() &&
           namesEqualIgnoringCase(expected->name, object->name) && expected->size == object->size &&
           expected->createdAt == object->createdAt && expected->modifiedAt == object->modifiedAt;
}

} // namespace kestrune
