#pragma once

#include "base/errors.h"
#include "base/held_folder.h"
#include "base/local_file.h"

#include <QHash>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrune {

// A save backup whose folder went away while it ran: moved or deleted, or moved away and another
// folder put at its path. Named by the path the backup was making.
class SaveBackupFolderGone : public KestruneError {
public:
    enum class Case {
        // Nothing stands at the path any more.
        gone,
        // Another item stands at the path: a folder put there, or one made again.
        replaced,
        // The folder is still there, but a folder the backup made in it went (the first step of a
        // removal of the whole tree, say).
        partGone,
    };

    SaveBackupFolderGone(Case errorCase, QString folder)
        : case_(errorCase)
        , folder_(std::move(folder)) {}

    Case errorCase() const { return case_; }
    const QString& folder() const { return folder_; }

    QString errorDomain() const override { return QStringLiteral("Kestrune.SaveBackupFolder"); }
    long errorCode() const override { return static_cast<long>(case_); }
    QString englishDescription() const override;
    QString errorDescription() const override;

    friend bool operator==(const SaveBackupFolderGone& a, const SaveBackupFolderGone& b) {
        return a.case_ == b.case_ && a.folder_ == b.folder_;
    }

private:
    Case case_;
    QString folder_;
};

// Where a save lies in its backup, as the user finds it there: its path below the backup folder
// (the title's folder, the user's, the file), "/"-separated; the path itself when it lies outside.
QString savePlaceInBackup(const QString& save, const QString& backupFolder);

// A save a backup had received and receipted that no longer stands at its place as its receipt
// says: removed, or changed, by another program. Named by its place in the backup folder, first
// thing: the row that shows it has room for little more.
class SaveBackupSaveChanged : public KestruneError {
public:
    SaveBackupSaveChanged(QString save, QString backupFolder)
        : save_(std::move(save))
        , backupFolder_(std::move(backupFolder)) {}

    const QString& save() const { return save_; }
    const QString& backupFolder() const { return backupFolder_; }

    QString errorDomain() const override { return QStringLiteral("Kestrune.SaveBackupSave"); }
    long errorCode() const override { return 0; }
    QString englishDescription() const override;
    QString errorDescription() const override;

private:
    QString save_;
    QString backupFolder_;
};

// The folder a save backup writes into, held open from the moment the run made it (or, for a run
// resumed, found it): the backup writes only while its path still names this very folder, and the
// folders below it are made through the held descriptor, so that they are never made at the old
// place once another program moved the folder away. Writes by path check it first (check()); a
// FolderLossWatch on watched() tells a run the moment it goes.
//
// The folders made below it (or found there) for the saves are held and watched the same way, for as
// long as this object lives: one that goes ends the backup as the folder's own loss does (loss()
// answers partGone from then on), and none is ever made again by it. A removal of the whole tree
// takes the folders below first, so the backup stops at the first of them instead of racing it.
//
// Thread-safe.
class SaveBackupFolder {
public:
    // Makes the folder in its parent, which must be there (the folder the user chose), and holds
    // it. Throws FileSystemError, also when something already stands at the path.
    static std::shared_ptr<SaveBackupFolder> make(const QString& path);
    // Holds the folder the path names now (a link is not followed). Throws FileSystemError.
    static std::shared_ptr<SaveBackupFolder> hold(const QString& path);

    SaveBackupFolder(const SaveBackupFolder&) = delete;
    SaveBackupFolder& operator=(const SaveBackupFolder&) = delete;

    const QString& path() const { return path_; }
    const fs::WatchedFolder& watched() const { return held_->watched(); }
    // The folder itself, for writes through it.
    const fs::HeldFolder& held() const { return *held_; }

    ~SaveBackupFolder();

    // What became of the folder; nothing while its path still names it and every folder made below
    // it still stands. One system call.
    std::optional<SaveBackupFolderGone> loss() const noexcept;
    // Throws the loss, if any: called right before every write by path into the folder.
    void check() const;
    // Whether the path (a file or folder below this one, or this one) lies inside it.
    bool contains(const QString& path) const;

    // Makes the folders of `path`, a folder below this one, that are missing, one at a time below
    // the held descriptor and never through a link: wherever the folder was moved, nothing is made
    // at its old place. Each is held and watched from then on; one this object made or held before is
    // taken as it is held, never made again: once its path no longer names it, the loss (partGone)
    // is thrown. Answers the folder, held, for writes into it. Throws FileSystemError, or the loss
    // when the folder is no longer at its path.
    std::shared_ptr<const fs::HeldFolder> createFolders(const QString& path) const;
    // The folder of `path` when this object holds it already and no folder below was lost: what
    // createFolders would answer, without a look at the disk (the watches on the folders tell of a
    // loss, and every name given in the folder checks it again). Nothing otherwise.
    std::shared_ptr<const fs::HeldFolder> heldFolder(const QString& path) const;
    // Called once, on the watch's thread, when a folder made below goes; replaced by a later call.
    void setPartLossHandler(std::function<void()> handler) const;
    // Writes a file directly in the folder atomically, through the held descriptor: a private
    // temporary beside it (named as fs::PrivateTemporaryFile::createBeside names one, and locked
    // while written), synced, renamed over the file, then the folder synced. Wherever the folder was
    // moved meanwhile, the file goes there, never into a folder put at its old place. Throws
    // FileSystemError naming the path.
    void writeFileAtomically(const QString& name, const QByteArray& bytes) const;
    // Removes a file below the folder, wherever the folder has been moved to (a save's hidden copy
    // that a loss left). Best effort.
    void removeFile(const QString& path) const noexcept;

private:
    struct Part;

    explicit SaveBackupFolder(std::shared_ptr<const fs::HeldFolder> held);
    // A folder below went: from now on the backup is lost.
    void losePart() const;

    QString path_;
    std::shared_ptr<const fs::HeldFolder> held_;
    mutable std::atomic<bool> partLost_ = false;
    // Held by createFolders for all its work, so that two never make one folder.
    mutable std::mutex makingMutex_;
    mutable std::mutex partsMutex_;
    // The folders below, by their path relative to this one, as they were made or first held.
    mutable QHash<QString, std::shared_ptr<Part>> parts_;
    mutable std::mutex handlerMutex_;
    mutable std::function<void()> partLossHandler_;
};

} // namespace kestrune
