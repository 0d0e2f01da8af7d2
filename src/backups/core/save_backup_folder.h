#pragma once

#include "base/errors.h"
#include "base/held_folder.h"
#include "base/local_file.h"

#include <QString>
#include <memory>
#include <optional>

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

// The folder a save backup writes into, held open from the moment the run made it (or, for a run
// resumed, found it): the backup writes only while its path still names this very folder, and the
// folders below it are made through the held descriptor, so that they are never made at the old
// place once another program moved the folder away. Writes by path check it first (check()); a
// FolderLossWatch on watched() tells a run the moment it goes.
//
// Thread-safe: every member only reads what the constructor set.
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

    // What became of the folder; nothing while its path still names it. Two system calls.
    std::optional<SaveBackupFolderGone> loss() const noexcept;
    // Throws the loss, if any: called right before every write by path into the folder.
    void check() const;
    // Whether the path (a file or folder below this one, or this one) lies inside it.
    bool contains(const QString& path) const;

    // Makes the folders of `path`, a folder below this one, that are missing, one at a time below
    // the held descriptor and never through a link: wherever the folder was moved, nothing is made
    // at its old place. Answers the folder, held, for writes into it. Throws FileSystemError, or the
    // loss when the folder is no longer at its path.
    std::shared_ptr<const fs::HeldFolder> createFolders(const QString& path) const;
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
    explicit SaveBackupFolder(std::shared_ptr<const fs::HeldFolder> held);

    QString path_;
    std::shared_ptr<const fs::HeldFolder> held_;
};

} // namespace kestrune
