#pragma once

#include "base/file_system.h"
#include "base/local_file.h"

#include <QByteArray>
#include <QString>
#include <optional>

// The one way the application opens the files it keeps in its own folders (settings, stores,
// journals) for reading. Something else may stand at such a path: a FIFO, a socket, a link to a
// device, a file grown to gigabytes. None of them may hold up a start or cost its size in memory, so
// what is not a regular file of a sane size is refused before a byte of it is read, and nothing
// is ever opened in a way that waits.
namespace kestrune {

// A file of the application's own folders refused unread: not a regular file (a link to anything
// else included), or larger than its kind of file ever grows.
class RefusedFileError : public FileSystemError {
public:
    enum class Reason { notRegularFile, tooLarge };

    RefusedFileError(QString path, Reason reason, qint64 size = -1, qint64 limit = -1);

    Reason reason() const { return reason_; }
    // The size found and the largest size read; -1 where the reason has none.
    qint64 size() const { return size_; }
    qint64 limit() const { return limit_; }

    QString englishDescription() const override;
    QString errorDescription() const override;

private:
    Reason reason_;
    qint64 size_;
    qint64 limit_;
};

namespace fs {

// Whether a symbolic link at the file's own name is followed. Stores never follow one (their
// files are private); a settings file may be a link a user made to keep it elsewhere, and such a
// link is followed as long as it ends at a regular file.
enum class FinalLink { refuse, followToRegularFile };

// Opens a file of the application's own folders for reading (O_NONBLOCK, so that nothing standing
// at the path can make the open wait). What the name stands for is looked at before it is opened:
// anything but a regular file of at most maximumSize bytes throws RefusedFileError without being
// opened, and the open file is checked again to be that same file. Nothing at the path (a link to
// nothing is refused, not absent): a descriptor that is not open. Other failures throw
// FileSystemError("read").
UniqueFd openOwnFile(const QString& path, qint64 maximumSize, FinalLink finalLink = FinalLink::refuse);

// The same, read whole: nothing when no file is there. A file that grew past maximumSize while it
// was read is refused as one found that large.
std::optional<QByteArray> readOwnFile(const QString& path, qint64 maximumSize,
                                      FinalLink finalLink = FinalLink::refuse);

} // namespace fs
} // namespace kestrune
