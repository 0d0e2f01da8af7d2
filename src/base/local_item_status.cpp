#include "base/local_item_status.h"

#include "base/file_system.h"

#include <QTimeZone>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace kestrune::fs {

namespace {

QDateTime dateOf(const struct statx_timestamp& time) {
    return QDateTime::fromMSecsSinceEpoch(qint64(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000,
                                          QTimeZone::utc());
}

ItemType typeOf(mode_t mode) {
    if (S_ISDIR(mode))
        return ItemType::directory;
    if (S_ISREG(mode))
        return ItemType::regularFile;
    if (S_ISLNK(mode))
        return ItemType::symbolicLink;
    return ItemType::other;
}

ItemStatus statusOf(const struct statx& info) {
    ItemStatus status;
    status.type = typeOf(info.stx_mode);
    status.identity.device = (quint64(info.stx_dev_major) << 32) | info.stx_dev_minor;
    status.identity.inode = info.stx_ino;
    status.size = qint64(info.stx_size);
    if (info.stx_mask & STATX_BTIME)
        status.createdAt = dateOf(info.stx_btime);
    if (info.stx_mask & STATX_MTIME)
        status.modifiedAt = dateOf(info.stx_mtime);
    return status;
}

} // namespace

ItemStatus itemStatus(const QString& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, encodedPath(path).constData(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("inspect")), path, errno);
    return statusOf(info);
}

std::optional<ItemStatus> itemStatusIfPresent(const QString& path) {
    try {
        return itemStatus(path);
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
}

std::optional<ItemStatus> openedItemStatus(int fd) {
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return std::nullopt;
    return statusOf(info);
}

} // namespace kestrune::fs
