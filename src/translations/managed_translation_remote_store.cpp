/*
 * Finds, reads, writes and deletes items on an MTP device by slash-separated path, although the
 * device knows them only as handles below parent handles. A path is walked one component at a time
 * from the deepest folder already remembered, and fromKnownFolders forgets the remembered handles
 * and walks once more when the device refuses one. Upload and remove resolve the path first and
 * compare the result with the snapshot the caller expects before they touch the item. An upload
 * leaves the item it wrote in written_, from where writtenItem and downloadItem serve the
 * read-back. The caches checked_, folders_ and written_ are accessed under mutex_.
 */
#include "translations/managed_translation_remote_store.h"

#include "base/errors.h"
#include "base/file_system.h"
#include "base/local_file_fingerprint.h"
#include "base/name_collation.h"
#include "mtp/mtp_codes.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_sentinels.h"
#include "session/mtp_device_session.h"
#include "session/name_rules.h"
#include "session/object_edits.h"
#include "session/object_listing.h"
#include "session/upload_leftovers.h"
#include "translations/translation_temporary_folder.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

namespace kestrune {

namespace {

using Error = ManagedTranslationManagementError;

// Also thrown for a malformed path and for a name that several objects in one folder share, not
// just for a mismatch with the expected state.
[[noreturn]] void changed(const QString& path) {
    throw Error(Error::Case::changedDestination, path);
}

// The path keeps the caller's spelling while the name carries the device's, so the two can differ
// in case.
ManagedTranslationRemoteSnapshot snapshotOf(const QString& path, const MTPObject& object) {
    return ManagedTranslationRemoteSnapshot{
        .path = path,
        .bytes = object.size,
        .objectID = object.id,
        .isFolder = object.isFolder(),
        .name = object.name,
        .createdAt = object.createdAt,
        .modifiedAt = object.modifiedAt,
    };
}

// A commit that could not delete the replaced file's backup copy: deleted now, as long as it is
// still the copy the commit made, or the write does not count as done.
void removeBackupAfterCommit(MTPDeviceSession& session, const BackupCleanupFailure& failure,
                             const std::stop_token& token) {
    for (const MTPObject& object :
         session.list(failure.storageID, listing::listableParent(failure.parentID), token)) {
        // Handle and name must both match, so an object that merely took over one of them is left
        // alone. A copy that is no longer listed needs no work; an exception from the delete
        // leaves the upload as a failure.
        if (object.id == failure.objectID && object.name == failure.backupName) {
            session.deleteObject(object, UploadReplacementSnapshot::Expected::object(object), token);
            return;
        }
    }
}

} // namespace

// No expectation means that nothing may be there, so an object found then is a mismatch. With one,
// handle, size and kind must agree: a snapshot of handle 7 with 100 bytes does not match handle 7
// with 120 bytes. Name and dates count only where the snapshot carries them, and a snapshot
// without a handle matches nothing.
bool managedTranslationExpectationMatches(const std::optional<ManagedTranslationRemoteSnapshot>& expected,
                                          const std::optional<MTPObject>& object) {
    if (!expected)
        return !object;
    if (!expected->objectID || !object)
        return false;
    if (object->id != *expected->objectID || object->size != expected->bytes)
        return false;
    // A snapshot that does not say what kind it is stands for a file.
    if (object->isFolder() != expected->isFolder.value_or(false))
        return false;
    if (expected->name && !namesEqualIgnoringCase(object->name, *expected->name))
        return false;
    if (expected->createdAt && object->createdAt != expected->createdAt)
        return false;
    if (expected->modifiedAt && object->modifiedAt != expected->modifiedAt)
        return false;
    return true;
}

MTPManagedTranslationRemoteStore::MTPManagedTranslationRemoteStore(std::shared_ptr<MTPDeviceSession> session,
                                                                   quint32 storageID, QString temporaryRoot)
    : session_(std::move(session))
    , storageID_(storageID)
    , temporaryRoot_(std::move(temporaryRoot)) {}

// Splits a path into trimmed names: "mods//a /" gives "mods" and "a". Empty pieces are skipped by
// the split, but a piece of blanks, as in "mods/ /a", survives it, becomes empty by trimming and
// is refused. "." and ".." are refused because each piece is looked up as a plain name and nothing
// here would resolve them.
QStringList MTPManagedTranslationRemoteStore::components(const QString& path) {
    QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (QString& piece : pieces) {
        piece = piece.trimmed();
        if (piece.isEmpty() || piece == QLatin1String(".") || piece == QLatin1String(".."))
            changed(path);
    }
    // Callers take the last piece without asking, so the list they get is never empty.
    if (pieces.isEmpty())
        changed(path);
    return pieces;
}

// Looks up the folder made of the first `count` pieces; none at all is the storage root, which
// needs no entry.
std::optional<quint32> MTPManagedTranslationRemoteStore::knownFolder(const QStringList& pieces,
                                                                     qsizetype count) const {
    if (count == 0)
        return mtp::rootParent;
    // The key is the whole path from the root with case ignored, so "Mods/A" and "mods/a" share
    // one handle.
    const auto found = knownFolders_.constFind(pathKeyIgnoringCase(pieces.first(count).join(u'/')));
    if (found == knownFolders_.cend())
        return std::nullopt;
    return *found;
}

void MTPManagedTranslationRemoteStore::rememberFolder(const QStringList& pieces, qsizetype count,
                                                      quint32 handle) {
    knownFolders_.insert(pathKeyIgnoringCase(pieces.first(count).join(u'/')), handle);
}

// The answer may hold several objects, for instance names that differ in case only; callers have
// to check the size before taking the first.
QList<MTPObject> MTPManagedTranslationRemoteStore::named(quint32 parentID, const QString& name,
                                                         const std::stop_token& token) {
    const QString key = nameKeyIgnoringCase(name);
    return namedAmong(parentID, {key}, token).value(key);
}

// Looks for several names in one folder with a single call. The revision of the last check goes in
// as checkedAt, and the one that comes back is stored for the next look. The lock is released
// while the device is asked.
QHash<QString, QList<MTPObject>> MTPManagedTranslationRemoteStore::namedAmong(quint32 parentID,
                                                                              const QSet<QString>& nameKeys,
                                                                              const std::stop_token& token) {
    const QPair<quint32, quint32> folder{storageID_, listing::listableParent(parentID)};
    std::optional<quint64> checkedAt;
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = checked_.constFind(folder); found != checked_.cend())
            checkedAt = *found;
    }
    listing::NamedLook look = listing::namedObjects(session_->channel(), session_->facts(), storageID_,
                                                    parentID, nameKeys, checkedAt, token);
    const std::lock_guard lock(mutex_);
    // Without a new revision the old one is dropped, so that the next look does not lean on a
    // check that no longer stands.
    if (look.checkedAt)
        checked_.insert(folder, *look.checkedAt);
    else
        checked_.remove(folder);
    return std::move(look.named);
}

// Lists the handles anew on each call but reads details only for those not known yet, from this
// store's earlier look or, with `sessionKept`, from the session's kept listing. With handles 5, 6
// and 7 listed, 5 in folders_ and 6 in the kept listing, only 7 is read from the device. A known
// object is answered as it was read earlier.
QList<MTPObject> MTPManagedTranslationRemoteStore::everyObject(quint32 parentID, const std::stop_token& token,
                                                               bool sessionKept) {
    MTPTransactionChannel& channel = session_->channel();
    KeptListings& keptListings = channel.keptListings();
    // Taken before the handles are listed, so that a change noted during the listing counts as
    // later than this mark.
    const quint64 noted = keptListings.changesNoted();
    const QList<quint32> handles = listing::objectHandles(channel, storageID_, parentID, token);
    // What the session's own uploads left in the folder, as their commits listed it.
    const std::optional<KeptListings::Folder> kept =
        sessionKept ? keptListings.find(storageID_, parentID) : std::nullopt;
    const std::lock_guard lock(mutex_);
    QHash<quint32, MTPObject>& seen = folders_[parentID];
    QHash<quint32, MTPObject> current;
    current.reserve(handles.size());
    QList<MTPObject> result;
    result.reserve(handles.size());
    QList<MTPObject> read;
    // Whether every item was read now or is in the session's kept listing: then the session keeps
    // the folder as this look found it, and the name look-ups that follow need no listing of it.
    bool keepable = true;
    for (const quint32 handle : handles) {
        checkCancellation(token);
        const MTPObject* theirs = nullptr;
        if (kept)
            if (const auto found = kept->objects.constFind(handle); found != kept->objects.cend())
                theirs = &*found;
        std::optional<MTPObject> known;
        if (const auto mine = seen.constFind(handle); mine != seen.cend()) {
            known = *mine;
            // An item known from this store's own earlier look was neither read now nor, without
            // `theirs`, kept by the session. One such item is enough to stop the folder from being
            // handed to keep; with `sessionKept` false, each one taken from folders_ does so.
            keepable = keepable && theirs;
        } else if (theirs) {
            known = *theirs;
        }
        if (!known)
            read.append(listing::objectInfo(channel, handle, token));
        MTPObject object = known ? *known : read.last();
        result.append(object);
        current.insert(handle, std::move(object));
    }
    // Replaced as a whole, so handles that the device no longer lists fall out of the cache.
    seen = std::move(current);
    const QPair<quint32, quint32> folder{storageID_, listing::listableParent(parentID)};
    const std::optional<quint64> revision =
        keepable ? keptListings.keep(storageID_, parentID, handles, read, noted) : std::nullopt;
    if (revision)
        checked_.insert(folder, *revision);
    else
        checked_.remove(folder);
    return result;
}

// Tries the longest prefix first. For a/b/c/d with `below` 3 and only a/b remembered, 3 misses and
// 2 hits: `handle` becomes that of b and the answer is 2, which is also the index of c, the piece
// the caller goes on with. With no hit the walk starts at index 0 below the root.
qsizetype MTPManagedTranslationRemoteStore::deepestKnown(const QStringList& pieces, qsizetype below,
                                                         quint32& handle) const {
    for (qsizetype count = below; count > 0; --count)
        if (const std::optional<quint32> known = knownFolder(pieces, count)) {
            handle = *known;
            return count;
        }
    handle = mtp::rootParent;
    return 0;
}

// `walk` may run twice, so it has to start from its own fresh state and bear being repeated. Only
// a protocol error leads to the second run, and an error from that run goes to the caller.
template <class Walk> auto MTPManagedTranslationRemoteStore::fromKnownFolders(const Walk& walk) {
    try {
        return walk();
    } catch (const MTPProtocolError&) {
        // A folder this store knew is gone from the console (the device refuses to list it): walk
        // from the root again. A lost connection fails the second walk as well.
        if (knownFolders_.isEmpty() || !session_->isOpen())
            throw;
        knownFolders_.clear();
        {
            // Whatever else changed on the console shows at the walk's re-checks.
            const std::lock_guard lock(mutex_);
            checked_.clear();
        }
        // Lets upload notice that a parent handle it got before this point may be out of date.
        ++forgotten_;
        return walk();
    }
}

std::optional<MTPObject> MTPManagedTranslationRemoteStore::resolve(const QString& path,
                                                                   const std::stop_token& token) {
    const QStringList pieces = components(path);
    return fromKnownFolders([&]() -> std::optional<MTPObject> {
        quint32 parent = mtp::rootParent;
        // Starts at most at the last piece, so the item itself is looked up even when it is a
        // folder already remembered; only the folders above it are taken on trust of their
        // handles.
        for (qsizetype i = deepestKnown(pieces, pieces.size() - 1, parent); i < pieces.size(); ++i) {
            const QList<MTPObject> found = named(parent, pieces[i], token);
            if (found.size() > 1)
                changed(path);
            if (found.isEmpty())
                return std::nullopt;
            if (found.first().isFolder())
                rememberFolder(pieces, i + 1, found.first().id);
            if (i + 1 == pieces.size())
                return found.first();
            // A file in the middle of the path means there is nothing below it. resolveParent
            // treats the same case as an error, because it would have to make a folder there.
            if (!found.first().isFolder())
                return std::nullopt;
            parent = found.first().id;
        }
        return std::nullopt;
    });
}

// Answers the handle of the folder that is to hold the last piece and makes the missing folders on
// the way. A path of one piece answers the root without a look at the device. If the walk is
// repeated, folders made by the first run are found by name like any others.
quint32 MTPManagedTranslationRemoteStore::resolveParent(const QString& path, const std::stop_token& token) {
    const QStringList pieces = components(path);
    return fromKnownFolders([&] {
        quint32 parent = mtp::rootParent;
        for (qsizetype i = deepestKnown(pieces, pieces.size() - 1, parent); i + 1 < pieces.size(); ++i) {
            const QList<MTPObject> found = named(parent, pieces[i], token);
            if (found.size() > 1)
                changed(pieces[i]);
            if (found.size() == 1) {
                if (!found.first().isFolder())
                    changed(pieces[i]);
                parent = found.first().id;
                rememberFolder(pieces, i + 1, parent);
                continue;
            }
            const QDateTime now = QDateTime::currentDateTimeUtc();
            KeptListings& kept = session_->channel().keptListings();
            // Read before the folder is sent; the noted + 1 handed to keepEmpty below leaves room
            // for one change, the creation itself.
            const quint64 noted = kept.changesNoted();
            parent = session_->sendObjectInfo(MTPUploadInfo{.storageID = storageID_,
                                                            .parentID = parent,
                                                            .name = edits::validatedName(pieces[i]),
                                                            .size = 0,
                                                            .isFolder = true,
                                                            .createdAt = now,
                                                            .modifiedAt = now},
                                              token);
            rememberFolder(pieces, i + 1, parent);
            // A folder made just now holds nothing.
            const std::optional<quint64> empty = kept.keepEmpty(storageID_, parent, noted + 1);
            if (empty) {
                const std::lock_guard lock(mutex_);
                checked_.insert({storageID_, parent}, *empty);
            }
        }
        return parent;
    });
}

std::optional<ManagedTranslationRemoteSnapshot>
MTPManagedTranslationRemoteStore::snapshot(const QString& path, const std::stop_token& token) {
    const std::optional<MTPObject> object = resolve(path, token);
    if (!object)
        return std::nullopt;
    return snapshotOf(path, *object);
}

void MTPManagedTranslationRemoteStore::download(const QString& path, const QString& destination,
                                                const std::stop_token& token) {
    const std::optional<MTPObject> object = resolve(path, token);
    // Fetches one file only; a missing item and a folder both end as changedDestination.
    if (!object || object->isFolder())
        changed(path);
    session_->downloadTree(DownloadRequest{.object = *object,
                                           .destination = destination,
                                           .replaceExisting = false,
                                           .expectedDestination = std::nullopt,
                                           // A read-back into the engine's own temporary folder.
                                           .watchesFolder = false},
                           {}, token);
}

// The parent folders come first, then the comparison with `expected`, and the same expectation
// goes along with the session's upload, so it covers the time after this look as well. Folders
// made on the way stay when a later step throws.
void MTPManagedTranslationRemoteStore::upload(const QString& path, const QString& source,
                                              const std::optional<ManagedTranslationRemoteSnapshot>& expected,
                                              const std::stop_token& token) {
    const QString key = pathKeyIgnoringCase(path);
    {
        const std::lock_guard lock(mutex_);
        // Forgotten before anything is sent, so that after a failed upload writtenItem asks the
        // device instead of answering with the item of an earlier write.
        written_.remove(key);
    }
    quint32 parent = resolveParent(path, token);
    const QString name = components(path).last();
    // Read after the first parent walk, so a difference below can come only from the look at the
    // item.
    const quint64 forgottenBefore = forgotten_;
    const std::optional<MTPObject> current = resolve(path, token);
    // The look at the item found a folder this store knew gone from the console: the parent walk
    // makes it again.
    if (forgotten_ != forgottenBefore)
        parent = resolveParent(path, token);
    if (!managedTranslationExpectationMatches(expected, current))
        changed(path);
    // Without an expected item the upload is told that the name must be free, so it replaces
    // nothing.
    UploadReplacementSnapshot::Expected expectation = UploadReplacementSnapshot::Expected::absent();
    if (expected) {
        // The comparison above passes a snapshot without a name, but the object built below needs
        // one.
        if (!expected->objectID || !expected->name)
            changed(path);
        // Built from the caller's snapshot rather than from `current`, so the session compares
        // with what the caller saw. The snapshot records only whether the item is a folder, hence
        // a plain undefined format for any file.
        expectation = UploadReplacementSnapshot::Expected::object(MTPObject{
            .id = *expected->objectID,
            .storageID = storageID_,
            .format = expected->isFolder.value_or(false) ? MTPObjectFormat::association
                                                         : MTPObjectFormat::undefined,
            .protectionStatus = 0,
            .size = expected->bytes,
            // What the device lists as the item's parent: a root item says 0.
            .parentID = current ? current->parentID : parent,
            .associationType = 0,
            .name = *expected->name,
            .createdAt = expected->createdAt,
            .modifiedAt = expected->modifiedAt,
        });
    }

    // The session names the device object after the local file. A source that already carries the
    // destination's name (the executor's verified staging copy) is sent as it is; any other is
    // copied under that name first.
    QString staged = source;
    // The destructor removes the folder on each way out, exceptions included. An empty `folder`
    // means that the source is sent directly and stays untouched.
    struct Cleanup {
        QString folder;
        ~Cleanup() {
            if (!folder.isEmpty())
                TranslationTemporaryFolder::remove(folder);
        }
    } cleanup;
    // Compared with case: a source Menu.txt for the path mods/menu.txt is copied first, since the
    // object would otherwise get the capital letter.
    if (QFileInfo(source).fileName() != name) {
        cleanup.folder =
            TranslationTemporaryFolder::make(temporaryRoot_, QStringLiteral("kestrune-managed-"));
        staged = cleanup.folder + QLatin1Char('/') + name;
        if (!QFile::copy(source, staged))
            throw FileSystemError(QStringLiteral("copy"), source, EIO);
    }

    UploadRequest request;
    request.localPath = staged;
    request.storageID = storageID_;
    request.parentID = parent;
    request.mode = UploadMode::safeUpload;
    // Taken from the staged file, because that is the one sent, and not from `source`.
    request.expectedSource = LocalFileFingerprint::read(staged);
    request.replacementSnapshot =
        UploadReplacementSnapshot{.entries = {{QString(), expectation}}, .requiresConfirmation = false};
    // The look above stands for the upload's own first look; its commit re-checks the folder.
    CheckedListings checked;
    {
        const std::lock_guard lock(mutex_);
        // The upload works on a copy, so the mutex is not held during the transfer. If it throws,
        // checked_ keeps what it had.
        checked = checked_;
    }
    const UploadResult result = session_->upload(request, {}, token, &checked);
    {
        const std::lock_guard lock(mutex_);
        checked_ = std::move(checked);
    }
    // The replaced file, kept under a backup name while the new one took its name, must not stay
    // behind a write that counts as done.
    for (const BackupCleanupFailure& failure : result.backupCleanupFailures)
        removeBackupAfterCommit(*session_, failure, token);

    // The commit listed the new item into the session's kept listing of the folder.
    if (const std::optional<KeptListings::Judged> kept =
            session_->channel().keptListings().judged(storageID_, parent, {nameKeyIgnoringCase(name)}, {})) {
        // Only a single match is certain to be the item just written. Otherwise nothing is stored,
        // and writtenItem falls back on a look at the device.
        if (kept->objects.size() == 1) {
            const std::lock_guard lock(mutex_);
            written_.insert(key, kept->objects.first());
        }
    }
}

// Answers in the order of `paths`, with nullopt where the item or its folder is missing. The work
// goes by folder: for two files in mods/a and one in mods/b, two folders are found and two looks
// for names are made instead of three.
QList<std::optional<ManagedTranslationRemoteSnapshot>>
MTPManagedTranslationRemoteStore::snapshots(const QStringList& paths, const std::stop_token& token) {
    // Split before the walk, so a malformed path fails before the device is asked and a repeated
    // walk need not split again.
    QList<QStringList> pieces;
    pieces.reserve(paths.size());
    for (const QString& path : paths)
        pieces.append(components(path));
    // All tables live inside the walk, so a second run starts without the handles that failed in
    // the first.
    return fromKnownFolders([&] {
        // The folder of each path, found once per folder.
        QHash<QString, std::optional<quint32>> folderOf;
        QList<std::optional<quint32>> parents;
        QHash<quint32, QSet<QString>> namesIn;
        for (const QStringList& names : std::as_const(pieces)) {
            const QStringList folder = names.first(names.size() - 1);
            const QString key = pathKeyIgnoringCase(folder.join(u'/'));
            auto found = folderOf.find(key);
            if (found == folderOf.end()) {
                std::optional<quint32> handle = mtp::rootParent;
                if (!folder.isEmpty()) {
                    // A remembered handle is taken without asking. If it is gone, namedAmong below
                    // fails with the protocol error that restarts the walk.
                    handle = knownFolder(folder, folder.size());
                    if (!handle) {
                        const std::optional<MTPObject> object = resolve(folder.join(u'/'), token);
                        handle = object && object->isFolder() ? std::optional(object->id) : std::nullopt;
                    }
                }
                // A missing folder is stored too, as nullopt, so further paths in it cost no new
                // search.
                found = folderOf.insert(key, handle);
            }
            parents.append(*found);
            if (*found)
                namesIn[**found].insert(nameKeyIgnoringCase(names.last()));
        }
        QHash<quint32, QHash<QString, QList<MTPObject>>> listed;
        for (auto it = namesIn.cbegin(); it != namesIn.cend(); ++it)
            listed.insert(it.key(), namedAmong(it.key(), it.value(), token));
        QList<std::optional<ManagedTranslationRemoteSnapshot>> result;
        result.reserve(paths.size());
        for (qsizetype index = 0; index < paths.size(); ++index) {
            if (!parents[index]) {
                result.append(std::nullopt);
                continue;
            }
            const QList<MTPObject> found =
                listed.value(*parents[index]).value(nameKeyIgnoringCase(pieces[index].last()));
            if (found.size() > 1)
                changed(paths[index]);
            result.append(found.isEmpty() ? std::nullopt
                                          : std::optional(snapshotOf(paths[index], found.first())));
        }
        return result;
    });
}

// Right after an upload this answers from written_ without asking the device; with no entry there
// it is a plain snapshot. upload and remove both drop the entry first, so it stems from this
// store's latest write to the path.
std::optional<ManagedTranslationRemoteSnapshot>
MTPManagedTranslationRemoteStore::writtenItem(const QString& path, const std::stop_token& token) {
    {
        const std::lock_guard lock(mutex_);
        const auto found = written_.constFind(pathKeyIgnoringCase(path));
        if (found != written_.cend())
            return snapshotOf(path, *found);
    }
    return snapshot(path, token);
}

void MTPManagedTranslationRemoteStore::downloadItem(const ManagedTranslationRemoteSnapshot& item,
                                                    const QString& destination,
                                                    const std::stop_token& token) {
    std::optional<MTPObject> object;
    {
        const std::lock_guard lock(mutex_);
        const auto found = written_.constFind(pathKeyIgnoringCase(item.path));
        // The handle must be the stored one: a snapshot from before the last write names another
        // object and takes the walk by path instead.
        if (found != written_.cend() && item.objectID && found->id == *item.objectID)
            object = *found;
    }
    if (!object) {
        download(item.path, destination, token);
        return;
    }
    session_->downloadTree(DownloadRequest{.object = *object,
                                           .destination = destination,
                                           .replaceExisting = false,
                                           .expectedDestination = std::nullopt,
                                           // A read-back into the engine's own temporary folder.
                                           .watchesFolder = false},
                           {}, token);
}

// With no expected item this can only succeed as a no-op, since an item found there is a mismatch
// and throws.
void MTPManagedTranslationRemoteStore::remove(const QString& path,
                                              const std::optional<ManagedTranslationRemoteSnapshot>& expected,
                                              const std::stop_token& token) {
    {
        const std::lock_guard lock(mutex_);
        written_.remove(pathKeyIgnoringCase(path));
    }
    const std::optional<MTPObject> current = resolve(path, token);
    if (!managedTranslationExpectationMatches(expected, current))
        changed(path);
    // Reached only when nothing was expected and nothing is there; a mismatch has thrown above.
    if (!current)
        return;
    // The session gets the object as just resolved for its own check, not the caller's snapshot,
    // which may lack a name or dates.
    session_->deleteObject(*current, UploadReplacementSnapshot::Expected::object(*current), token);
}

// Clears up, in the folders of the given paths, what interrupted uploads left: temporaries are
// deleted, and a backup copy either goes or gets its old name back. Copies that belong to none of
// the given names are left alone. The answer lists the removed and the restored paths.
SettledLeftovers MTPManagedTranslationRemoteStore::settleLeftovers(const QStringList& paths,
                                                                   const std::stop_token& token) {
    // Owned names by folder, the folders in the order first met.
    QStringList folderOrder;
    QHash<QString, std::pair<QString, QStringList>> folders;
    for (const QString& path : paths) {
        QStringList pieces;
        try {
            // A malformed path is passed over here, so that it does not keep the other folders
            // from being settled.
            pieces = components(path);
        } catch (const ManagedTranslationManagementError&) {
            continue;
        }
        const QString name = pieces.takeLast();
        const QString folder = pieces.join(u'/');
        const QString key = pathKeyIgnoringCase(folder);
        // Folders are grouped with case ignored; the spelling met first is the one looked up and
        // reported.
        if (!folders.contains(key)) {
            folderOrder.append(key);
            folders.insert(key, {folder, {}});
        }
        folders[key].second.append(name);
    }
    SettledLeftovers settled;
    for (const QString& key : std::as_const(folderOrder)) {
        const auto& [folder, names] = folders[key];
        quint32 handle = mtp::rootParent;
        if (!folder.isEmpty()) {
            const std::optional<MTPObject> found = resolve(folder, token);
            // Without the folder there are no leftovers in it; it is not made for this.
            if (!found || !found->isFolder())
                continue;
            handle = found->id;
        }
        const QString prefix = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
        // Handles and names are what matters here, so items from the session's kept listing will
        // do.
        QList<MTPObject> listed = everyObject(handle, token, true);
        const auto holds = [&](const QString& name) {
            return std::any_of(listed.cbegin(), listed.cend(), [&](const MTPObject& object) {
                return namesEqualIgnoringCase(object.name, name);
            });
        };
        // Temporaries first, so that a backup given its name back never meets one.
        for (const MTPObject& object : std::as_const(listed)) {
            if (!object.isFolder() && object.name.startsWith(QLatin1String(".kestrune-")) &&
                leftovers::isTemporaryUploadName(object.name)) {
                session_->deleteObject(object, UploadReplacementSnapshot::Expected::object(object), token);
                settled.removed.append(prefix + object.name);
            }
        }
        // Over the listing as it was: a restored name is added to `listed` as it goes, which may
        // move the list's items.
        const QList<MTPObject> asListed = listed;
        for (const MTPObject& object : asListed) {
            if (object.isFolder() ||
                !object.name.contains(QLatin1String(".kestrune-backup-"), Qt::CaseInsensitive))
                continue;
            const auto owned = std::find_if(names.cbegin(), names.cend(), [&](const QString& name) {
                return leftovers::isBackupNameOf(object.name, name);
            });
            if (owned == names.cend())
                continue;
            // With menu.txt listed, its backup copy is deleted; without it, the copy becomes
            // menu.txt again. If two copies of menu.txt remain, the first is renamed and the
            // second, now finding the name taken, is deleted.
            if (holds(*owned)) {
                // The replacement took the name; what the copy held is the baseline kept on this
                // computer, or content of the translation's own.
                session_->deleteObject(object, UploadReplacementSnapshot::Expected::object(object), token);
                settled.removed.append(prefix + object.name);
            } else {
                session_->rename(object.id, *owned, token);
                settled.restored.append(prefix + *owned);
                MTPObject renamed = object;
                renamed.name = *owned;
                // Makes `holds` see the restored name, which keeps a second copy from being
                // renamed to it.
                listed.append(renamed);
            }
        }
        // `settled` covers the folders done so far, so after the first change the folders that
        // follow are dropped from the cache as well, at the cost of reading them again.
        if (!settled.isEmpty()) {
            // Renamed items are read again at the next look.
            const std::lock_guard lock(mutex_);
            folders_.remove(handle);
        }
    }
    return settled;
}

QList<ManagedTranslationRemoteEntry>
MTPManagedTranslationRemoteStore::remoteEntries(const QStringList& paths, const std::stop_token& token) {
    QSet<QString> walked;
    QHash<QString, ManagedTranslationRemoteEntry> entries;
    QStringList order;
    // Each folder on the way is listed once for the whole preview, whatever number of paths go
    // through it.
    QHash<quint32, QHash<QString, QList<MTPObject>>> listed;
    const auto namedIn = [&](quint32 parent, const QString& name) {
        auto folder = listed.find(parent);
        if (folder == listed.end()) {
            folder = listed.insert(parent, {});
            // Every item is judged here: what the session kept is not enough.
            for (const MTPObject& object : everyObject(parent, token, false))
                (*folder)[nameKeyIgnoringCase(object.name)].append(object);
        }
        return folder->value(nameKeyIgnoringCase(name));
    };
    for (const QString& path : paths) {
        if (walked.contains(pathKeyIgnoringCase(path)))
            continue;
        walked.insert(pathKeyIgnoringCase(path));
        // Split here instead of by `components`: blank pieces are dropped rather than refused, and
        // "." is just a name that will hardly be found.
        QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (QString& piece : pieces)
            piece = piece.trimmed();
        pieces.removeAll(QString());
        // Starts at the root and not at a remembered folder, because each folder above the item
        // becomes an entry too.
        quint32 parent = mtp::rootParent;
        QString prefix;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            const QString current = prefix.isEmpty() ? pieces[i] : prefix + QLatin1Char('/') + pieces[i];
            const QList<MTPObject> found = namedIn(parent, pieces[i]);
            if (found.size() > 1)
                changed(current);
            if (found.isEmpty())
                break;
            const MTPObject& object = found.first();
            // One folder reached by two spellings of a shared prefix is one entry, under the
            // spelling met first.
            const QString key = pathKeyIgnoringCase(current);
            if (!entries.contains(key))
                order.append(key);
            const QString spelled = entries.contains(key) ? entries.value(key).path : current;
            // An entry met again is overwritten with the same listing's values but keeps its first
            // spelling and its place in `order`.
            entries.insert(key, ManagedTranslationRemoteEntry{.path = spelled,
                                                              .objectID = object.id,
                                                              .parentID = object.parentID,
                                                              .bytes = object.size,
                                                              .isFolder = object.isFolder(),
                                                              .modifiedAt = object.modifiedAt});
            // Nothing can lie below a file, so pieces after it are ignored.
            if (!object.isFolder())
                break;
            parent = object.id;
            prefix = current;
        }
    }
    QList<ManagedTranslationRemoteEntry> result;
    result.reserve(order.size());
    for (const QString& key : order)
        result.append(entries.value(key));
    const QCollator collator = nameCollator();
    // Sorted by path in the collator's order; being stable, the sort leaves paths that compare
    // equal in the order they were met.
    std::stable_sort(result.begin(), result.end(), [&](const auto& a, const auto& b) {
        return compareNames(collator, a.path, b.path) < 0;
    });
    return result;
}

} // namespace kestrune
