#pragma once

#include "base/app_configuration.h"
#include "base/held_folder.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>
#include <stop_token>

namespace kestrune {

// The temporaries Kestrune writes into a save backup's folder, and what a crash leaves of them:
// the manifest's hidden copy while it replaces the manifest (".Kestrune Backup Manifest.json.<12
// hexadecimal digits>.tmp", at the folder's root) and a save while it downloads (".kestrune-<UUID
// in upper case>", beside the save's place).
namespace SaveBackupLeftovers {

bool isManifestTemporary(const QString& name);
bool isDownloadTemporary(const QString& name);
// A fresh name of the second kind, for a save downloaded beside its place before it is named.
QString stagingName();

// Blocking. Removes those temporaries from a backup folder, the open `folder` (its path serves the
// answer alone), and nothing else: regular files with exactly those names, the manifest's at the
// folder's root and a save's in the folders of the places the manifest plans (where saves download;
// nothing else is walked), each folder reached through the one above it and every file removed
// through its folder's descriptor, no link followed, and never a file the manifest plans (a
// console's save may be named anything). Without a manifest nothing was planned, so only the
// manifest's are looked for; a folder whose manifest cannot be read keeps everything, as what it
// plans is unknown. A ".fuse_hidden<16 hexadecimal digits>" file there that is a second link of a
// planned save goes too (earlier builds left those on FUSE; the save keeps its bytes under its own
// name). Answers the paths removed; CancellationError.
QStringList remove(int folder, const QString& folderPath, const std::stop_token& token = {});

// Blocking. A run that ended before any save arrived leaves at most its manifest (planned, every
// entry pending) and empty folders: then that manifest, those folders and the backup folder (the
// open `folder`, removed only while its path still names it) are removed, all through the folder's
// descriptor, and the answer is true. Anything else there (any other file, a link, a manifest that
// cannot be read or that records an outcome) keeps the whole folder as it stands.
bool removeIfUnstarted(int folder, const QString& folderPath);

} // namespace SaveBackupLeftovers

// The backup folders this process writes into, recorded where the next start finds them: a small
// file per folder ("<hash of its path>.claim", holding the path and the device and inode of each
// folder this process held there) in a private folder of the application, locked for as long as
// this object holds it and removed with it. The lock ends with the process however it ends, so a
// record whose lock nobody holds belongs to a run that ended without cleaning up, and the folder it
// held may hold that run's temporaries. Only that very folder is swept: another program may have
// put its own at the path since, with files of the same names.
//
// Blocking and thread-safe: meant for the local-file worker, whose order also keeps a folder's
// sweep from ever overlapping this process's own writes into it.
class SaveBackupFolderClaims {
public:
    // Without a record folder nothing is recorded, and nothing is ever swept (tests, and hosts that
    // keep no data folder): nothing proves a file there ours.
    explicit SaveBackupFolderClaims(std::optional<QString> recordFolder);
    // Removes this process's records and gives up their locks.
    ~SaveBackupFolderClaims();
    SaveBackupFolderClaims(const SaveBackupFolderClaims&) = delete;
    SaveBackupFolderClaims& operator=(const SaveBackupFolderClaims&) = delete;

    // "save-backups-being-written" in the launch's storage root, else in the user's data folder.
    static QString recordFolder(const AppConfiguration& configuration);

    // At the start, for every record whose lock nobody holds: the folder at its path, when it is a
    // folder that run held (same device and inode), is swept (remove above), and when no journal
    // record names it any more (its manifest's path is not in `manifestsInUse`) and its run never
    // got a save, it is removed (removeIfUnstarted). Any other folder there is left as it stands,
    // and so is everything at the path of a record that names no folder the run held (an earlier
    // build's). Then the record goes. Records of running processes stay. Never throws.
    void removeLeftoversOfEndedRuns(const QSet<QString>& manifestsInUse);
    // Before this process first writes a temporary into the backup folder (before it makes the
    // folder, too): records the path durably and, unless another running process holds it, sweeps
    // the folder an ended run recorded there, as the start does, if it is still at the path. Once
    // per folder; later calls do nothing. Never throws: a folder that cannot be recorded is written
    // all the same, and what a crash leaves there then stays.
    void claim(const QString& backupFolder);
    // The folder this process made or found at its path and writes into, held: claimed as above if
    // it was not, and its device and inode recorded durably with the path, once per folder. Only a
    // folder recorded so is ever swept after this process ends. Never throws.
    void claim(const fs::HeldFolder& backupFolder);

    // The folders this process holds a record of.
    QStringList claimedFolders() const;

    // Before the staged saves of a group take their names (each pair: the staged file, its place):
    // records durably which file each place will hold, so that a run that ends before their
    // receipts leaves proof of what it named. Answers the record, to forget once the receipts are
    // written; nothing without a record folder or when it cannot be written (then nothing is
    // proven later, and a save found at its place is never replaced).
    std::optional<QString> noteNaming(const QString& backupFolder,
                                      const QList<std::pair<QString, QString>>& saves) const;
    // A record noteNaming answered, once what it proves is no longer needed.
    static void forgetNaming(const QString& record);
    // Whether the file at a place below the backup folder is the very file a run of this
    // application named there (same device, inode, size and modification time as recorded).
    bool namedByARun(const QString& backupFolder, const QString& place) const;
    // Forgets every naming record of the folder: its saves all have their receipts.
    void forgetNamings(const QString& backupFolder) const;

private:
    // Takes the record of the path for this process; false when it cannot. Under mutex_.
    bool claimLocked(const QString& backupFolder);

    std::optional<QString> recordFolder_;
    mutable std::mutex mutex_;
    QSet<QString> seen_;
    QHash<QString, int> held_;
    // Per claimed path, the "<device> <inode>" of each folder recorded there.
    QHash<QString, QSet<QByteArray>> identities_;
};

} // namespace kestrune
