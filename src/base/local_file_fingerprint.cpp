/*
 * Takes a snapshot of what stands at a local path and later tells whether that item is still there
 * unchanged. A read uses stat to decide existence and lstat for the entry's own data, which ofFile
 * turns into a fingerprint; matching reads the path afresh and compares the two. Dates are whole
 * seconds plus nanoseconds counted forward, also before 1970.
 */
#include "base/local_file_fingerprint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <limits>
#include <sys/stat.h>

namespace kestrune {

QDateTime PreciseDate::toDateTime() const {
    constexpr qint64 limit = std::numeric_limits<qint64>::max() / 1000 - 1;
    // Keeps seconds * 1000 plus the milliseconds within qint64; a date beyond that gives an
    // invalid QDateTime.
    if (seconds > limit || seconds < -limit)
        return {};
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + nanoseconds / 1'000'000, QTimeZone::utc());
}

std::optional<PreciseDate> PreciseDate::fromDateTime(const QDateTime& date) {
    if (!date.isValid())
        return std::nullopt;
    const qint64 msecs = date.toMSecsSinceEpoch();
    qint64 seconds = msecs / 1000;
    qint64 rest = msecs % 1000;
    // Division truncates towards zero: -1500 ms gives -1 and -500, and borrowing a second makes
    // that -2 and 500.
    if (rest < 0) {
        seconds -= 1;
        rest += 1000;
    }
    return PreciseDate{seconds, static_cast<qint32>(rest * 1'000'000)};
}

QString LocalFileFingerprint::standardizedPath(const QString& path) {
    // An absolute path needs no working folder: only its spelling is tidied.
    if (QDir::isAbsolutePath(path))
        return QDir::cleanPath(path);
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

LocalFileFingerprint LocalFileFingerprint::read(const QString& path) {
    const QByteArray encoded = QFile::encodeName(standardizedPath(path));
    LocalFileFingerprint fingerprint;
    struct stat followed {};
    // A dangling link fails here and so counts as missing.
    if (::stat(encoded.constData(), &followed) != 0)
        return fingerprint;
    struct stat own {};
    // The item can vanish between the two calls; then only its existence and the followed kind are
    // recorded.
    if (::lstat(encoded.constData(), &own) != 0) {
        fingerprint.exists = true;
        fingerprint.isDirectory = S_ISDIR(followed.st_mode);
        return fingerprint;
    }
    // The entry's own status counts, so a link to a folder gets isDirectory false and no size.
    return ofFile(own);
}

LocalFileFingerprint LocalFileFingerprint::ofFile(const struct stat& own) {
    LocalFileFingerprint fingerprint;
    fingerprint.exists = true;
    fingerprint.isDirectory = S_ISDIR(own.st_mode);
    // Folders and links get no change time, so a chmod of a folder still matches.
    if (S_ISREG(own.st_mode) && own.st_size >= 0) {
        fingerprint.size = static_cast<quint64>(own.st_size);
        fingerprint.changedAt =
            PreciseDate{static_cast<qint64>(own.st_ctim.tv_sec), static_cast<qint32>(own.st_ctim.tv_nsec)};
    }
    fingerprint.modifiedAt =
        PreciseDate{static_cast<qint64>(own.st_mtim.tv_sec), static_cast<qint32>(own.st_mtim.tv_nsec)};
    fingerprint.fileSystemFileNumber = static_cast<quint64>(own.st_ino);
    return fingerprint;
}

bool LocalFileFingerprint::matchesCurrentItem(const QString& path) const {
    const LocalFileFingerprint current = read(path);
    if (exists != current.exists)
        return false;
    if (!exists)
        return true;
    if (fileSystemFileNumber && current.fileSystemFileNumber &&
        *fileSystemFileNumber != *current.fileSystemFileNumber)
        return false;
    if (changedAt && current.changedAt && *changedAt != *current.changedAt)
        return false;
    // Two absent sizes are equal, as for two folders; a size against none is a mismatch.
    return isDirectory == current.isDirectory && size == current.size && modifiedAt == current.modifiedAt;
}

} // namespace kestrune
