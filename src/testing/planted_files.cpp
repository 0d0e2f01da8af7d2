/*
 * Puts awkward file system items at a path, and records what stands there so that a test can
 * compare before and after. plant() makes the item, with a link's target beside it; snapshotOf()
 * describes both the name and what it leads to without opening either. plantLiveLock() leaves
 * behind a lock file with the words QLockFile wrote for this process.
 */
#include "testing/planted_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrune::testing {

namespace {

// Turns a failed step into an exception, so a plant() that returns has put its item in place.
void check(bool succeeded, const char* what) {
    if (!succeeded)
        throw std::runtime_error(std::string("could not plant: ") + what + ": " + std::strerror(errno));
}

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

void makeFifo(const QString& path) {
    check(::mkfifo(encoded(path).constData(), 0600) == 0, "mkfifo");
}

void makeSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(fd >= 0, "socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = encoded(path);
    // The comparison is strict to leave room for the final zero, which the zeroed address
    // supplies: on Linux, where sun_path has 108 bytes, a name of 107 fits.
    check(size_t(name.size()) < sizeof(address.sun_path), "socket path length");
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // Binding is what creates the name in the file system. The result is kept so that the
    // descriptor is closed before a failure throws.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    check(bound, "bind");
}

void makeLargeFile(const QString& path, qint64 size) {
    // O_EXCL makes this fail when anything, even a dangling link, already has the name, so no
    // existing file is resized.
    const int fd = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    check(fd >= 0, "open");
    // Growing an empty file this way writes no data: the whole length is a hole.
    const bool sized = ::ftruncate(fd, off_t(size)) == 0;
    ::close(fd);
    check(sized, "ftruncate");
}

void makeLink(const QString& path, const QString& target) {
    check(::symlink(encoded(target).constData(), encoded(path).constData()) == 0, "symlink");
}

} // namespace

const char* plantedItemName(PlantedItem item) {
    switch (item) {
    case PlantedItem::fifo:
        return "FIFO";
    case PlantedItem::linkToFifo:
        return "link to a FIFO";
    case PlantedItem::linkToSocket:
        return "link to a socket";
    case PlantedItem::linkToNothing:
        return "link to nothing";
    case PlantedItem::folder:
        return "folder";
    case PlantedItem::largeFile:
        return "large sparse file";
    case PlantedItem::linkToLargeFile:
        return "link to a large sparse file";
    }
    return "?";
}

void plant(const QString& path, PlantedItem item, qint64 largeFileSize) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Sockets take short paths only: the pointed-at items sit beside the name, with short names.
    const QString target = QFileInfo(path).absolutePath() + QStringLiteral("/.t");
    // Every linked item uses the same target name, so one folder has room for one created target:
    // a second would find .t taken and throw.
    switch (item) {
    case PlantedItem::fifo:
        makeFifo(path);
        break;
    case PlantedItem::linkToFifo:
        makeFifo(target);
        makeLink(path, target);
        break;
    case PlantedItem::linkToSocket:
        makeSocket(target);
        makeLink(path, target);
        break;
    case PlantedItem::linkToNothing:
        // Nothing is created at the target, so the link dangles as long as no other item has put a
        // .t in this folder.
        makeLink(path, target);
        break;
    case PlantedItem::folder:
        check(QDir().mkdir(path), "mkdir");
        break;
    case PlantedItem::largeFile:
        makeLargeFile(path, largeFileSize);
        break;
    case PlantedItem::linkToLargeFile:
        makeLargeFile(target, largeFileSize);
        makeLink(path, target);
        break;
    }
}

ItemSnapshot snapshotOf(const QString& path) {
    ItemSnapshot snapshot;
    struct stat info {};
    // When nothing has the name, the snapshot keeps its defaults, with exists false.
    if (::lstat(encoded(path).constData(), &info) != 0)
        return snapshot;
    snapshot.exists = true;
    snapshot.type = info.st_mode & S_IFMT;
    snapshot.inode = info.st_ino;
    // A folder's own size can change with its entries, so it is recorded as 0.
    snapshot.size = S_ISDIR(info.st_mode) ? 0 : info.st_size;
    if (S_ISLNK(info.st_mode)) {
        char target[4096];
        const ssize_t length = ::readlink(encoded(path).constData(), target, sizeof(target));
        // readlink() adds no final zero, so the length it answers sets the size; a failure gives
        // an empty target.
        snapshot.linkTarget = QByteArray(target, length > 0 ? int(length) : 0);
        struct stat pointed {};
        // Unlike lstat() this follows the link. It fails for a link to nothing, and the target's
        // fields then stay 0.
        if (::stat(encoded(path).constData(), &pointed) == 0) {
            snapshot.targetType = pointed.st_mode & S_IFMT;
            snapshot.targetInode = pointed.st_ino;
            snapshot.targetSize = S_ISDIR(pointed.st_mode) ? 0 : pointed.st_size;
        }
    }
    return snapshot;
}

QByteArray plantLiveLock(const QString& lockPath) {
    // QLockFile writes what it holds and removes it as it lets go: its words, left in place.
    QByteArray contents;
    {
        QLockFile ours(lockPath);
        // A wait of 0 gives up at once if the lock is held, and the empty answer tells the caller
        // that nothing was planted.
        if (!ours.tryLock(0))
            return {};
        QFile written(lockPath);
        if (written.open(QIODevice::ReadOnly))
            contents = written.readAll();
    }
    // This has to come after the inner scope, whose QLockFile removes the file as it is destroyed.
    QFile planted(lockPath);
    if (planted.open(QIODevice::WriteOnly))
        planted.write(contents);
    return contents;
}

} // namespace kestrune::testing
