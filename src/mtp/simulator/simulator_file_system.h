#pragma once

#include "base/file_system.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

// The POSIX calls the switch simulator makes on its root. Every call looks at the item itself and
// never follows a final symbolic link unless it says so; failures are FileSystemError.
namespace kestrune::simfs {

// What makes an item the same item: the file number is only unique within one file system.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;

    bool isKnown() const { return device != 0 || inode != 0; }
    QString key() const { return QString::number(device) + QLatin1Char(':') + QString::number(inode); }
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

enum class ItemType { directory, regularFile, symbolicLink, other };

struct ItemStatus {
    ItemType type = ItemType::other;
    FileIdentity identity;
    qint64 size = 0;
    // Birth time where the file system keeps one; Linux cannot set it.
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> modifiedAt;
};

// The item itself, not the target of a final link.
ItemStatus itemStatus(const QString& path);
std::optional<ItemStatus> itemStatusIfPresent(const QString& path);
// The item behind an open descriptor; no value when it cannot be read.
std::optional<ItemStatus> openedItemStatus(int fd);

struct VolumeSpace {
    quint64 totalBytes = 0;
    quint64 freeBytes = 0; // available to this user
};
VolumeSpace volumeSpace(const QString& path);

// The names in a folder, "." and ".." left out, dot files included. A name that does not survive
// the trip through the file-name encoding is left out too: no path we could build would reach it.
QStringList directoryEntryNames(const QString& path);

// Resolves every symbolic link of the part of the path that exists and appends the rest as it
// stands; the result has no "." or ".." segments.
QString resolvingSymbolicLinks(const QString& path);

// Removes a file, or a folder with everything in it, without following any symbolic link: a link
// inside is removed as a link.
void removeItemRecursively(const QString& path);

// An open descriptor that is closed when released.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept
        : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    bool isOpen() const { return fd_ >= 0; }
    int get() const { return fd_; }
    int release();
    // Closes now; the errno of a failed close, 0 on success.
    int close();

private:
    int fd_ = -1;
};

// open(2) with O_CLOEXEC added; the descriptor or the errno of the failure.
struct OpenResult {
    UniqueFd fd;
    int error = 0;
};
OpenResult openFile(const QString& path, int flags, unsigned mode = 0);

// Reads until count bytes or the end of the file; throws on a read error.
QByteArray readUpTo(int fd, qint64 count, const QString& path);
// Writes every byte; the errno of a failure, 0 on success.
int writeAll(int fd, const char* data, qint64 count);

} // namespace kestrune::simfs
