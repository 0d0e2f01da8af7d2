#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>
#include <compare>
#include <optional>

struct stat;

namespace kestrune {

// A moment with the file system's nanoseconds. QDateTime stops at milliseconds, and a file date
// that lost its nanoseconds on a round trip through a file would no longer match the file.
struct PreciseDate {
    qint64 seconds = 0;     // since 1970-01-01 00:00:00 UTC
    qint32 nanoseconds = 0; // 0 to 999,999,999, also before 1970

    // The instant cut down to whole milliseconds (towards the past).
    QDateTime toDateTime() const;
    // No value for an invalid date.
    static std::optional<PreciseDate> fromDateTime(const QDateTime& date);

    friend auto operator<=>(const PreciseDate&, const PreciseDate&) = default;
};

// What stands at one local path at one moment. Taken when a transfer is planned and compared
// again before acting, so that nothing acts on a local item that changed meanwhile.
struct LocalFileFingerprint {
    bool exists = false;
    std::optional<bool> isDirectory; // present for every existing item
    std::optional<quint64> size;     // regular files only
    std::optional<PreciseDate> modifiedAt;
    // st_ino alone: the device number of a file system may change between boots (removable
    // drives, some volume managers), and the journal must still recognise the file afterwards.
    std::optional<quint64> fileSystemFileNumber;
    // Regular files only: the change time (st_ctim), which the kernel sets at every change of the
    // file and nobody can set back, so a rewrite of the same size whose modification date was put
    // back shows here. Absent in fingerprints recorded before it was kept: those are compared as
    // they always were.
    std::optional<PreciseDate> changedAt;

    // Reads the item now. Existence and the directory flag follow a final symbolic link; kind,
    // size, date and file number are the entry's own. Never fails: what cannot be read is absent.
    static LocalFileFingerprint read(const QString& path);
    // What read() answers for a path that names this file, from its status (fstat of a descriptor).
    static LocalFileFingerprint ofFile(const struct stat& status);

    // Whether the item there now is still this one: file numbers and change times are compared only
    // when both are known; kind, size and date must be equal, the dates to the nanosecond.
    bool matchesCurrentItem(const QString& path) const;

    // Absolute, with "." and ".." components removed lexically.
    static QString standardizedPath(const QString& path);

    friend bool operator==(const LocalFileFingerprint&, const LocalFileFingerprint&) = default;
};

// Fingerprints of an upload source tree keyed by relative path ("" for the source itself, names
// joined by "/" below it).
using LocalFileFingerprintTree = QMap<QString, LocalFileFingerprint>;

} // namespace kestrune
