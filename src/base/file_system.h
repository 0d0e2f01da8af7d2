#pragma once

#include "base/errors.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>
#include <sys/types.h>

namespace kestrune {

// A failed local file-system call: the operation, the path and the errno value.
class FileSystemError : public KestruneError {
public:
    FileSystemError(QString operation, QString path, int code);

    QString errorDomain() const override { return QStringLiteral("NSPOSIXErrorDomain"); }
    long errorCode() const override { return code_; }
    QString englishDescription() const override;
    QString errorDescription() const override;

    const QString& operation() const { return operation_; }
    const QString& path() const { return path_; }
    int code() const { return code_; }

private:
    QString operation_;
    QString path_;
    int code_;
};

namespace fs {

// Local paths are bytes on Linux; QString paths go through the locale's file-name codec.
QByteArray encodedPath(const QString& path);

// Moves an item without ever replacing one that exists (renameat2 with RENAME_NOREPLACE);
// EEXIST when the target is taken. A folder whose file system refuses the flag is remembered for
// the rest of the process, and its later moves take the way below at once.
void renameNoReplace(const QString& from, const QString& to);
// The same between two names in one folder held open (`folderFd`), wherever that folder is now;
// `folder` is its path, for the messages and for what is remembered of a file system that refuses
// the flag. A file moved here is the caller's open one: on FUSE its old name, hidden by the server,
// goes once the caller closes it.
void renameNoReplaceAt(int folderFd, const QString& folder, const QString& from, const QString& to);
// The same for file systems without RENAME_NOREPLACE: a file gets a hard link, then the old name is
// dropped, where the file system has links (FUSE servers such as fuse2fs and ntfs-3g included: there
// the file is held open while the old name goes, so that the server never keeps it as a
// ".fuse_hidden" link for good; it drops that link at the hold's release, a moment after the call
// returned, or once another program holding the file lets go, and nothing waits for either).
// A folder, and a file where links are refused, first takes the target name with a call that never
// replaces (mkdir, or a new empty file, recorded as PrivateFolderRecords records folders), then is
// renamed over that reservation alone, while the name still stands for it; a reservation another
// program took or filled meanwhile is left to it (EEXIST).
void renameNoReplaceWithoutKernelSupport(const QString& from, const QString& to);
// Moves into the folder take the way above from now on, as after a refusal of the flag there: for a
// test, on a file system that knows the flag. `linksRefused`: files too take the reservation, as
// where the file system has no hard links.
void refuseRenameNoReplaceIn(const QString& folder, bool linksRefused = false);
// How often this process met a folder whose file system refused RENAME_NOREPLACE: once per folder.
quint64 renameNoReplaceRefusals();
// Moves an item over whatever stands at the target (plain rename).
void renameReplacing(const QString& from, const QString& to);

// Creates the folder and missing parents; a folder it creates gets `mode`. The last component
// must end up a real folder (not a symbolic link) owned by this user; its mode is then set.
void ensurePrivateDirectory(const QString& path, mode_t mode = 0700);

// Writes the bytes to a temporary file in the target's folder (created 0600 or `mode`), syncs
// it, and renames it over the target. On failure the old file stays untouched.
void writeFileAtomically(const QString& path, const QByteArray& bytes, mode_t mode = 0600);

// Sets the modification time of a local item, without following a final symbolic link.
// Linux cannot set creation (birth) dates, so only the modification date is applied.
void applyLocalTimestamps(const QString& path, const std::optional<QDateTime>& modification);
// The same through an open descriptor of the item, for a file whose name another program may take
// at any moment; failures name `path`.
void applyLocalTimestamps(int fd, const QString& path, const std::optional<QDateTime>& modification);

} // namespace fs
} // namespace kestrune
