#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

namespace kestrune {

// One private per-use temporary folder holding one file, kept exactly as long as the lease is
// held: the last release removes the folder with everything in it. Holders share it by
// shared_ptr; a drag, a sharing service or a mail attachment keeps it while the file must exist.
//
// The folders are <temporary root>/<category>/<UUID>/, 0700 (see featureTemporaryDirectory); an
// empty root means the private temporary folder of this process's environment. Any thread;
// construction and release do blocking file work.
class ManagedTemporaryFileLease {
public:
    // A lease of the same file: a hard link where the source's volume allows, else a copy. Only
    // a regular file is leased: a folder (EISDIR), a symbolic link (ELOOP) or a special file
    // (EINVAL) is refused before any folder is made. Throws FileSystemError; a failed lease
    // leaves no folder behind.
    static std::shared_ptr<ManagedTemporaryFileLease> copying(const QString& source, const QString& category,
                                                              const QString& temporaryRoot = {});
    // A lease of a file holding exactly the bytes, named by the last component of `name` (folder
    // parts are dropped; "attachment" when nothing is left). Throws FileSystemError.
    static std::shared_ptr<ManagedTemporaryFileLease> fromData(const QByteArray& data, const QString& name,
                                                               const QString& category,
                                                               const QString& temporaryRoot = {});
    // Takes over an item the caller already wrote into a per-use folder of its own; no file work.
    static std::shared_ptr<ManagedTemporaryFileLease> owning(QString path, QString directory);

    ~ManagedTemporaryFileLease();
    ManagedTemporaryFileLease(const ManagedTemporaryFileLease&) = delete;
    ManagedTemporaryFileLease& operator=(const ManagedTemporaryFileLease&) = delete;

    // The leased file (or folder).
    const QString& path() const { return path_; }
    // Its per-use folder, removed on release.
    const QString& directory() const { return directory_; }

private:
    ManagedTemporaryFileLease(QString path, QString directory);

    const QString path_;
    const QString directory_;
};

} // namespace kestrune
