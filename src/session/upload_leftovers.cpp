/*
 * Clears up what interrupted uploads left on a device: hidden temporary objects are deleted, and
 * backups of replaced files are deleted, renamed back or left with a note. settleFolder lists a
 * folder once into a Folder, an in-memory picture that is updated as backups are removed or
 * restored, so later items see the current state. For an uploaded folder, settleTree walks the
 * local and device trees side by side and applies the same rules to the files inside.
 * removeTemporaries is a separate way in, for temporaries known by name and perhaps by handle.
 * Cancellation is passed on at once.
 */
#include "session/upload_leftovers.h"

#include "base/errors.h"
#include "base/log_line.h"
#include "session/folder_leftovers.h"
#include "session/local_items.h"
#include "session/name_rules.h"
#include "session/object_edits.h"
#include "session/object_listing.h"
#include "session/safe_upload.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <cstdlib>

namespace kestrune::leftovers {

namespace {

constexpr const char* uuidPattern = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";

const QRegularExpression& temporaryPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^\\.kestrune-%1\\.uploading$").arg(QLatin1String(uuidPattern)),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Group 1 is the kept start of the replaced file's name and group 2 is the UUID. The dot matches
// line breaks too, so a name with one in it is still recognised.
const QRegularExpression& backupPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^(.*)\\.kestrune-backup-(%1)$").arg(QLatin1String(uuidPattern)),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

// The name a backup goes back to: the replaced file's own spelling when the backup kept it whole.
QString restoredName(const QString& backup, const QString& name) {
    // A backup that starts with Game.nsp goes back to Game.nsp even if the upload is called
    // game.nsp. When the name was cut short, or replaced by item, the prefix differs and the
    // upload's name is used.
    const QString prefix = backupPattern().match(backup).captured(1);
    return namesEqualIgnoringCase(prefix, name) ? prefix : name;
}

} // namespace

bool isTemporaryUploadName(const QString& name) {
    return temporaryPattern().match(name).hasMatch();
}

bool isBackupNameOf(const QString& candidate, const QString& name) {
    // An empty name is refused below, since temporaryBackupName would turn it into item and so
    // match the backup of a file of that name.
    const QRegularExpressionMatch match = backupPattern().match(candidate);
    if (!match.hasMatch() || name.isEmpty())
        return false;
    // The backup name cuts long names short; made again from the same id, it must agree.
    return namesEqualIgnoringCase(candidate, SafeUpload::temporaryBackupName(name, match.captured(2)));
}

// A true answer lets settleName delete backups, so in doubt this answers false: for a folder, for
// a missing size or date, and for a size that differs by one byte. Dates may lie 2000 ms apart
// either way: a file of 12:00:00.900 matches a device date of 12:00:02, 1100 ms later, but not
// 12:00:03.
bool holdsSentFile(const MTPObject& object, const InterruptedUpload& upload) {
    if (object.isFolder() || !upload.size || !upload.modifiedAt || !upload.modifiedAt->isValid() ||
        object.size != *upload.size)
        return false;
    const std::optional<QDateTime>& date = object.modifiedAt ? object.modifiedAt : object.createdAt;
    // Device dates have whole seconds, and some devices round them.
    return date && date->isValid() && std::llabs(date->msecsTo(*upload.modifiedAt)) <= 2000;
}

namespace {

// Key of the index in Folder. Two names that namesEqualIgnoringCase calls equal must get the same
// key, or named would miss one; a key shared by unequal names does no harm, as named compares
// again.
QString nameKey(const QString& name) {
    return name.normalized(QString::NormalizationForm_C).toCaseFolded();
}

// A backup name of some file; which one is told by isBackupNameOf.
bool mayBeBackup(const MTPObject& object) {
    return !object.isFolder() &&
           object.name.contains(QLatin1String(".kestrune-backup-"), Qt::CaseInsensitive);
}

// The objects of one device folder that are still there, found by name without a walk over all.
class Folder {
public:
    explicit Folder(QList<MTPObject> objects)
        : objects_(std::move(objects))
        , gone_(objects_.size(), false) {
        for (qsizetype index = 0; index < objects_.size(); ++index)
            index_[nameKey(objects_.at(index).name)].append(index);
    }

    QList<MTPObject> named(const QString& name) const {
        QList<MTPObject> found;
        for (qsizetype index : index_.value(nameKey(name)))
            if (!gone_.at(index) && namesEqualIgnoringCase(objects_.at(index).name, name))
                found.append(objects_.at(index));
        return found;
    }
    QList<MTPObject> present() const {
        QList<MTPObject> found;
        for (qsizetype index = 0; index < objects_.size(); ++index)
            if (!gone_.at(index))
                found.append(objects_.at(index));
        return found;
    }
    void drop(quint32 id) {
        for (qsizetype index = 0; index < objects_.size(); ++index)
            if (objects_.at(index).id == id)
                gone_[index] = true;
    }
    // The old entry is marked gone and a renamed copy is added at the end, so the object is found
    // under its new name and no longer under the old one. The function returns at once, because
    // the lists it runs over have grown.
    void rename(quint32 id, const QString& name) {
        for (qsizetype index = 0; index < objects_.size(); ++index) {
            if (objects_.at(index).id != id || gone_.at(index))
                continue;
            gone_[index] = true;
            MTPObject renamed = objects_.at(index);
            renamed.name = name;
            objects_.append(renamed);
            gone_.append(false);
            index_[nameKey(name)].append(objects_.size() - 1);
            return;
        }
    }

private:
    // The two lists run in parallel and nothing is taken out of them, so the positions kept in
    // index_ stay valid.
    QList<MTPObject> objects_;
    QList<bool> gone_;
    QHash<QString, QList<qsizetype>> index_;
};

// Folder uploads nest no deeper than this in practice; a cycle of links must not run forever.
constexpr int deepestFolder = 64;

class Settlement {
public:
    Settlement(MTPTransactionChannel& channel, const MTPDeviceFacts& facts, const std::stop_token& token)
        : channel_(channel)
        , facts_(facts)
        , token_(token) {}

    // The folder's objects without its hidden temporary files, which are deleted on the way.
    Folder withoutTemporaries(const QList<MTPObject>& listed, Outcome& outcome) {
        QList<MTPObject> remaining;
        for (const MTPObject& object : listed) {
            // An object whose deletion failed stays in the list, and remove has then noted it as
            // unsettled.
            if (!object.isFolder() && isTemporaryUploadName(object.name) && remove(object, outcome))
                continue;
            remaining.append(object);
        }
        return Folder(std::move(remaining));
    }

    // The rules for one sent file in its folder; answers whether the final name holds it.
    bool settleName(Folder& folder, const QList<MTPObject>& backupCandidates, const InterruptedUpload& upload,
                    Outcome& outcome) {
        // The candidates are collected before the first item is settled and do not shrink. Looking
        // their names up in the folder leaves out backups that an earlier item has deleted or
        // restored, which matters when two long names share the same cut-off start.
        QList<MTPObject> backups;
        for (const MTPObject& object : backupCandidates)
            if (isBackupNameOf(object.name, upload.name) && !folder.named(object.name).isEmpty())
                backups.append(object);
        const QList<MTPObject> finals = folder.named(upload.name);
        const bool complete = finals.size() == 1 && holdsSentFile(finals.first(), upload);
        if (complete) {
            // The replacement reached its end: the backup is the old version nobody wants back.
            for (const MTPObject& backup : backups)
                if (remove(backup, outcome))
                    folder.drop(backup.id);
        } else if (finals.isEmpty() && backups.size() == 1) {
            // A free final name with a single backup is the state between the two renames of a
            // replacement, and renaming the backup undoes the first of them.
            const MTPObject& backup = backups.first();
            const QString name = restoredName(backup.name, upload.name);
            try {
                edits::renameWithin(channel_, facts_, backup.id, name, folder.present(), token_);
                folder.rename(backup.id, name);
                outcome.restored.append(backup.name);
                channel_.logInfo(LogLine(QStringLiteral("mtp.upload.leftover-restored"))
                                     .field("object", backup.id)
                                     .field("name", name));
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception& error) {
                keep(backup, &error, outcome);
            }
        } else {
            // The final name holds something else, or several backups compete for it: deleting or
            // renaming could lose the only copy of the old version.
            for (const MTPObject& backup : backups)
                keep(backup, nullptr, outcome);
        }
        return complete;
    }

    // Below an uploaded folder: each device folder with a local counterpart, as its top level.
    void settleTree(quint32 storageID, const MTPObject& deviceFolder, const QString& localFolder, int depth,
                    Outcome& outcome) {
        if (depth >= deepestFolder)
            return;
        QList<MTPObject> listed;
        try {
            listed = listing::listFolder(channel_, facts_, storageID, deviceFolder.id, token_);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            // A folder that cannot be listed is noted and left, and the walk goes on with its
            // siblings.
            keep(deviceFolder, &error, outcome);
            return;
        }
        Folder folder = withoutTemporaries(listed, outcome);
        QList<MTPObject> backupCandidates;
        for (const MTPObject& object : std::as_const(listed))
            if (mayBeBackup(object))
                backupCandidates.append(object);

        // Goes by the local names, so device objects without a local counterpart are left alone,
        // apart from the temporaries removed above.
        for (const QString& child : localitems::visibleChildNames(localFolder)) {
            const QString path = localitems::childPath(localFolder, child);
            const QFileInfo info(path);
            QString deviceName;
            try {
                deviceName = edits::validatedName(child);
            } catch (const std::exception&) {
                // Never sent: nothing of it can be on the device.
                continue;
            }
            if (info.isDir() && !info.isSymLink()) {
                QList<MTPObject> folders = folder.named(deviceName);
                folders.removeIf([](const MTPObject& object) { return !object.isFolder(); });
                if (folders.size() == 1)
                    settleTree(storageID, folders.first(), path, depth + 1, outcome);
            } else if (info.isFile() && !backupCandidates.isEmpty()) {
                // The expected size and date are those of the local file as it is now. If it was
                // changed since it was sent, the object under the final name no longer counts as
                // complete and its backups are kept.
                InterruptedUpload sent;
                sent.storageID = storageID;
                sent.parentID = deviceFolder.id;
                sent.name = deviceName;
                sent.size = quint64(info.size());
                sent.modifiedAt = info.lastModified();
                // The answer is dropped here: uploadComplete speaks for the top item alone.
                settleName(folder, backupCandidates, sent, outcome);
            }
        }
    }

private:
    // A null error means the object was left by rule, which is logged as a warning; a failure is
    // logged as an error.
    void keep(const MTPObject& object, const std::exception* error, Outcome& outcome) {
        outcome.unsettled.append(object.name);
        if (error)
            channel_.logError(*error, LogLine(QStringLiteral("mtp.upload.leftover-failed"))
                                          .field("object", object.id)
                                          .field("name", object.name));
        else
            channel_.logWarn(LogLine(QStringLiteral("mtp.upload.leftover-kept"))
                                 .field("object", object.id)
                                 .field("name", object.name));
    }
    bool remove(const MTPObject& object, Outcome& outcome) {
        try {
            edits::deleteObject(channel_, object.id, token_);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            keep(object, &error, outcome);
            return false;
        }
        outcome.removed.append(object.name);
        channel_.logInfo(LogLine(QStringLiteral("mtp.upload.leftover-removed"))
                             .field("object", object.id)
                             .field("name", object.name));
        return true;
    }

    MTPTransactionChannel& channel_;
    const MTPDeviceFacts& facts_;
    const std::stop_token& token_;
};

} // namespace

void removeTemporaries(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                       const QList<UploadTemporary>& temporaries, const std::stop_token& token) {
    UploadTemporaries& followed = channel.uploadTemporaries();
    // The list is handed over before the loop and a name is forgotten once it is dealt with, so an
    // exception midway leaves the later ones not forgotten.
    followed.adopt(temporaries);
    QHash<QPair<quint32, quint32>, QList<MTPObject>> listings;
    for (const UploadTemporary& temporary : temporaries) {
        checkCancellation(token);
        std::optional<quint32> found;
        if (temporary.handle) {
            try {
                // A handle may name another object by now, so it counts only if that object has
                // the exact temporary name.
                const MTPObject object = listing::objectInfo(channel, *temporary.handle, token);
                if (!object.isFolder() && object.name == temporary.name)
                    found = object.id;
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception&) {
                // A device answer leaves the channel open: not this object any more. Anything else
                // ends the session, and the rest is left again.
                if (!channel.isOpen())
                    throw;
            }
        }
        if (!found) {
            const QPair<quint32, quint32> key{temporary.storageID,
                                              listing::listableParent(temporary.parentID)};
            // One listing serves the temporaries of the same folder. If it fails while the channel
            // stays open, an empty list is stored, so the folder is not asked for again and what
            // was looked for there counts as gone.
            if (!listings.contains(key)) {
                QList<MTPObject> listed;
                try {
                    listed = listing::listFolder(channel, facts, key.first, key.second, token);
                } catch (const CancellationError&) {
                    throw;
                } catch (const std::exception&) {
                    // The folder is gone, or the handle names another object now.
                    if (!channel.isOpen())
                        throw;
                }
                listings.insert(key, listed);
            }
            for (const MTPObject& object : listings.value(key))
                if (!object.isFolder() && object.name == temporary.name)
                    found = object.id;
        }
        if (!found) {
            followed.forget(temporary.name);
            channel.logInfo(
                LogLine(QStringLiteral("mtp.upload.temporary-gone")).field("name", temporary.name));
            continue;
        }
        try {
            edits::deleteObject(channel, *found, token);
            channel.logInfo(LogLine(QStringLiteral("mtp.upload.temporary-removed"))
                                .field("object", *found)
                                .field("name", temporary.name));
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            // A closed channel ends the loop before the name is forgotten. With an open one the
            // failure is logged and the name is forgotten as after a deletion.
            if (!channel.isOpen())
                throw;
            channel.logError(error, LogLine(QStringLiteral("mtp.upload.temporary-cleanup-failed"))
                                        .field("object", *found)
                                        .field("name", temporary.name));
        }
        followed.forget(temporary.name);
    }
}

Outcome settle(MTPTransactionChannel& channel, const MTPDeviceFacts& facts, const InterruptedUpload& upload,
               const std::stop_token& token) {
    // The empty localFolder keeps settleFolder from walking a tree; one item gives one outcome, so
    // first() has something to return.
    return settleFolder(channel, facts, QList<SentItem>{SentItem{upload, QString()}}, token).first();
}

QList<Outcome> settleFolder(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                            const QList<SentItem>& items, const std::stop_token& token) {
    QList<Outcome> outcomes(items.size());
    if (items.isEmpty())
        return outcomes;
    // The items must share the storage and parent of the first, because that one folder is listed
    // for them all. A failure of this listing goes to the caller.
    const InterruptedUpload& first = items.first().upload;
    const QList<MTPObject> listed =
        listing::listFolder(channel, facts, first.storageID, listing::listableParent(first.parentID), token);
    Settlement settlement(channel, facts, token);
    // A temporary name does not tell which item it belonged to, so the removals are entered in the
    // first outcome.
    Folder folder = settlement.withoutTemporaries(listed, outcomes.first());
    QList<MTPObject> backupCandidates;
    for (const MTPObject& object : listed)
        if (mayBeBackup(object))
            backupCandidates.append(object);

    for (qsizetype index = 0; index < items.size(); ++index) {
        const InterruptedUpload& upload = items.at(index).upload;
        Outcome& outcome = outcomes[index];
        // For a name held by a device folder this is false, as holdsSentFile rejects folders.
        outcome.uploadComplete = settlement.settleName(folder, backupCandidates, upload, outcome);
        if (items.at(index).localFolder.isEmpty())
            continue;
        QList<MTPObject> folders = folder.named(upload.name);
        // A file may share the name, so files are put aside first; with two folders left it is
        // open which one was uploaded, and neither is walked.
        folders.removeIf([](const MTPObject& object) { return !object.isFolder(); });
        if (folders.size() == 1)
            settlement.settleTree(upload.storageID, folders.first(), items.at(index).localFolder, 0, outcome);
    }
    return outcomes;
}

} // namespace kestrune::leftovers
