#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// What the file system says about one local item itself: a final symbolic link is never followed.
namespace kestrune::fs {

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

// Throws FileSystemError.
ItemStatus itemStatus(const QString& path);
// No value when the item cannot be inspected (missing, or not reachable).
std::optional<ItemStatus> itemStatusIfPresent(const QString& path);
// The item behind an open descriptor; no value when it cannot be read.
std::optional<ItemStatus> openedItemStatus(int fd);

} // namespace kestrune::fs
