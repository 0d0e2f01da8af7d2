#include "base/local_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace kestrune::fs {

namespace {

[[noreturn]] void fail(const char* operation, const QString& path, int code) {
    throw FileSystemError(QString::fromLatin1(operation), path, code > 0 ? code : EIO);
}

} // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other)
        reset(other.release());
    return *this;
}

int UniqueFd::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd)
        ::close(fd_);
    fd_ = fd;
}

int UniqueFd::close() noexcept {
    if (fd_ < 0)
        return 0;
    const int fd = release();
    if (::close(fd) != 0 && errno != EINTR)
        return errno;
    return 0;
}

void UniqueFd::closeChecked(const QString& path, const char* operation) {
    if (const int code = close(); code != 0)
        fail(operation, path, code);
}

OpenResult openFile(const QString& path, int flags, mode_t mode) {
    OpenResult result;
    const int fd = ::open(encodedPath(path).constData(), flags | O_CLOEXEC, mode);
    if (fd < 0)
        result.error = errno > 0 ? errno : EIO;
    else
        result.fd.reset(fd);
    return result;
}

UniqueFd openFileOrThrow(const QString& path, int flags, mode_t mode, const char* operation) {
    OpenResult opened = openFile(path, flags, mode);
    if (!opened.fd.isOpen())
        fail(operation, path, opened.error);
    return std::move(opened.fd);
}

UniqueFd openRegularFileForReading(const QString& path, const char* operation) {
    UniqueFd fd = openFileOrThrow(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0, operation);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        fail(operation, path, errno);
    if (!S_ISREG(info.st_mode))
        fail(operation, path, EINVAL);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        fail(operation, path, errno);
    return fd;
}

qint64 readFully(int fd, char* into, qint64 count, const QString& path) {
    qint64 total = 0;
    while (total < count) {
        const ssize_t got = ::read(fd, into + total, static_cast<size_t>(count - total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(QT_TRID_NOOP("read"), path, errno);
        }
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

QByteArray readUpTo(int fd, qint64 count, const QString& path) {
    QByteArray bytes;
    constexpr qint64 step = 1 << 16;
    while (bytes.size() < count) {
        const qint64 want = std::min(step, count - qint64(bytes.size()));
        const qsizetype before = bytes.size();
        bytes.resize(before + want);
        const qint64 got = readFully(fd, bytes.data() + before, want, path);
        bytes.resize(before + got);
        if (got < want)
            break;
    }
    return bytes;
}

int writeAllReportingError(int fd, const char* data, qint64 count) noexcept {
    while (count > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(count));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno > 0 ? errno : EIO;
        }
        data += written;
        count -= written;
    }
    return 0;
}

void writeAll(int fd, const char* data, qint64 count, const QString& path) {
    if (const int code = writeAllReportingError(fd, data, count); code != 0)
        fail(QT_TRID_NOOP("write"), path, code);
}

bool itemExists(const QString& path) {
    struct stat info {};
    return ::lstat(encodedPath(path).constData(), &info) == 0;
}

namespace {

constexpr quint32 fuseMagic = 0x65735546;

} // namespace

bool isOnFuse(int fd) noexcept {
    struct statfs fileSystem {};
    // The magic number is 32 bits; f_type is a signed word that may carry it sign-extended.
    return ::fstatfs(fd, &fileSystem) == 0 && quint32(fileSystem.f_type) == fuseMagic;
}

namespace {

// On FUSE, the regular file of that name opened, so that its name is dropped while it is open.
UniqueFd holdOnFuse(int folder, const QByteArray& path) noexcept {
    struct stat named {};
    if (::fstatat(folder, path.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
        return {};
    UniqueFd held(::openat(folder, path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!held.isOpen() || !isOnFuse(held.get()) || ::fstat(held.get(), &opened) != 0 ||
        !S_ISREG(opened.st_mode))
        return {};
    return held;
}

} // namespace

int removeFile(const QString& path) noexcept {
    const QByteArray encoded = encodedPath(path);
    const UniqueFd held = holdOnFuse(AT_FDCWD, encoded);
    return ::unlink(encoded.constData()) == 0 ? 0 : (errno > 0 ? errno : EIO);
}

bool isRealDirectory(const QString& path) {
    struct stat info {};
    return ::lstat(encodedPath(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

void createDirectories(const QString& path) {
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QByteArray encoded = encodedPath(absolute);
    struct stat info {};
    // An existing folder, or a link to one, is used as it stands: it is where the user pointed.
    if (::stat(encoded.constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return;
        fail(QT_TRID_NOOP("create the folder"), absolute, ENOTDIR);
    }
    const QString parent = QFileInfo(absolute).path();
    if (parent != absolute)
        createDirectories(parent);
    if (::mkdir(encoded.constData(), 0777) != 0 && errno != EEXIST)
        fail(QT_TRID_NOOP("create the folder"), absolute, errno);
    if (::stat(encoded.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        fail(QT_TRID_NOOP("create the folder"), absolute, ENOTDIR);
}

QString resolveExistingPart(const QString& path) {
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    for (;;) {
        char resolved[PATH_MAX];
        if (::realpath(encodedPath(existing).constData(), resolved)) {
            const QString real = QFile::decodeName(resolved);
            return rest.isEmpty() ? real : QDir::cleanPath(real + QLatin1Char('/') + rest);
        }
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        const QString name = QFileInfo(existing).fileName();
        rest = rest.isEmpty() ? name : name + QLatin1Char('/') + rest;
        existing = parent;
    }
}

void syncParentFolder(const QString& path) noexcept {
    syncFolder(QFileInfo(path).absolutePath());
}

void syncFolder(const QString& folder) noexcept {
    const QByteArray encoded = encodedPath(folder);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void syncFile(const QString& path) {
    const UniqueFd fd = openFileOrThrow(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, QT_TRID_NOOP("save"));
    if (::fsync(fd.get()) != 0)
        fail(QT_TRID_NOOP("save"), path, errno);
}

GroupSyncPolicy groupSyncPolicy(quint32 fileSystemType, bool syncReportsWriteBackErrors) {
    if (!syncReportsWriteBackErrors)
        return GroupSyncPolicy::eachFile;
    switch (fileSystemType) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0xF2F52010: // f2fs
    case 0x3153464A: // jfs
    case 0x52654973: // reiserfs
    case 0x01021994: // tmpfs
    case 0x858458F6: // ramfs
        return GroupSyncPolicy::oneSync;
    default:
        return GroupSyncPolicy::eachFile;
    }
}

bool syncReportsWriteBackErrors(const char* kernelRelease) {
    int major = 0;
    int minor = 0;
    if (!kernelRelease || std::sscanf(kernelRelease, "%d.%d", &major, &minor) != 2)
        return false;
    return major > 5 || (major == 5 && minor >= 8);
}

namespace {

GroupSyncPolicy policyOfFolder(int fd, const QString& folder) {
    struct statfs fileSystem {};
    if (::fstatfs(fd, &fileSystem) != 0)
        fail(QT_TRID_NOOP("save"), folder, errno);
    static const bool reportsErrors = [] {
        struct utsname kernel {};
        return ::uname(&kernel) == 0 && syncReportsWriteBackErrors(kernel.release);
    }();
    // The magic numbers are 32 bits; f_type is a signed word that may carry them sign-extended.
    return groupSyncPolicy(quint32(fileSystem.f_type), reportsErrors);
}

} // namespace

FileSystemSync::FileSystemSync(const QString& folder)
    : FileSystemSync(folder, GroupSyncPolicy::eachFile, ::syncfs) {
    policy_ = policyOfFolder(fd_.get(), folder_);
}

FileSystemSync::FileSystemSync(const QString& folder, GroupSyncPolicy policy, SyncCall syncCall)
    : folder_(folder)
    , fd_(openFileOrThrow(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, QT_TRID_NOOP("save")))
    , policy_(policy)
    , syncCall_(syncCall) {
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0)
        fail(QT_TRID_NOOP("save"), folder_, errno);
    device_ = info.st_dev;
}

bool FileSystemSync::covers(const QString& path) const {
    struct stat info {};
    return ::lstat(encodedPath(path).constData(), &info) == 0 && info.st_dev == device_;
}

bool FileSystemSync::syncGroup() noexcept {
    if (policy_ != GroupSyncPolicy::oneSync || failed_)
        return false;
    if (syncCall_(fd_.get()) != 0)
        failed_ = true;
    return !failed_;
}

mode_t fileCreationMask() {
    // Linux shows the mask in /proc/self/status ("Umask:\t0022") since 4.7.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:"))
                continue;
            bool valid = false;
            const uint mask = line.mid(6).trimmed().toUInt(&valid, 8);
            if (valid && mask <= 0777)
                return mode_t(mask);
        }
    }
    // Without /proc the mask is read by setting it. Every reader holds the lock, and the mask
    // meanwhile is a private one, so a file another thread creates then is never too open.
    static std::mutex lock;
    const std::lock_guard guard(lock);
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return mask;
}

mode_t userFileMode() {
    return 0666 & ~fileCreationMask();
}

WatchedFolder::WatchedFolder(const QString& folder)
    : held_(std::make_shared<Held>()) {
    held_->folder = folder;
    held_->encoded = encodedPath(folder);
    OpenResult opened = openFile(folder, O_PATH | O_DIRECTORY);
    struct stat info {};
    if (!opened.fd.isOpen() || ::fstat(opened.fd.get(), &info) != 0)
        return;
    held_->fd = std::move(opened.fd);
    held_->device = info.st_dev;
    held_->inode = info.st_ino;
}

WatchedFolder::WatchedFolder(const QString& folder, UniqueFd descriptor)
    : held_(std::make_shared<Held>()) {
    held_->folder = folder;
    held_->encoded = encodedPath(folder);
    struct stat info {};
    if (!descriptor.isOpen() || ::fstat(descriptor.get(), &info) != 0)
        return;
    held_->fd = std::move(descriptor);
    held_->device = info.st_dev;
    held_->inode = info.st_ino;
}

bool WatchedFolder::Held::isGone() const noexcept {
    if (!fd.isOpen())
        return false;
    // One call where the path can be read: on FUSE or a network share each is a round trip. What
    // the path names tells a removal too (a name that a cache kept for a removed folder leads to it
    // with no link left).
    struct stat named {};
    if (::stat(encoded.constData(), &named) == 0)
        return named.st_dev != device || named.st_ino != inode || named.st_nlink == 0;
    if (errno == ENOENT || errno == ENOTDIR)
        return true;
    // A path that cannot be read (a folder above closed to us): the folder held still tells its
    // removal, as its last link is gone even while it is held open.
    struct stat held {};
    return ::fstat(fd.get(), &held) == 0 && held.st_nlink == 0;
}

void WatchedFolder::removeEntry(const QString& name) const noexcept {
    if (held_->fd.isOpen())
        ::unlinkat(held_->fd.get(), QFile::encodeName(name).constData(), 0);
}

PrivateTemporaryFile::PrivateTemporaryFile(QString path, UniqueFd fd, UniqueFd folder, QByteArray name)
    : path_(std::move(path))
    , fd_(std::move(fd))
    , folder_(std::move(folder))
    , name_(std::move(name)) {}

PrivateTemporaryFile::PrivateTemporaryFile(PrivateTemporaryFile&& other) noexcept
    : path_(std::move(other.path_))
    , fd_(std::move(other.fd_))
    , folder_(std::move(other.folder_))
    , name_(std::move(other.name_))
    , held_(std::move(other.held_))
    , onFuse_(other.onFuse_)
    , synced_(other.synced_)
    , published_(other.published_) {
    // The moved-from object owns nothing any more.
    other.published_ = true;
}

namespace {

// The folder a temporary file is made in, held: read access where there is some, so that it can
// be synced; a folder the user may only write into is held all the same.
UniqueFd openFolderOf(const QString& folder, const QString& forPath) {
    OpenResult opened = openFile(folder, O_RDONLY | O_DIRECTORY);
    if (!opened.fd.isOpen() && opened.error == EACCES)
        opened = openFile(folder, O_PATH | O_DIRECTORY);
    if (!opened.fd.isOpen())
        fail(QT_TRID_NOOP("create"), forPath, opened.error);
    return std::move(opened.fd);
}

QString pathIn(const QString& folder, const QString& name) {
    return folder + QLatin1Char('/') + name;
}

} // namespace

PrivateTemporaryFile PrivateTemporaryFile::createInFolder(const QString& folder, const QString& name,
                                                          mode_t mode) {
    const UniqueFd held = openFolderOf(folder, pathIn(folder, name));
    return createAt(held.get(), folder, name, mode);
}

PrivateTemporaryFile PrivateTemporaryFile::createAt(int folder, const QString& folderPath,
                                                    const QString& name, mode_t mode) {
    const QString path = pathIn(folderPath, name);
    UniqueFd own(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!own.isOpen())
        fail(QT_TRID_NOOP("create"), path, errno);
    QByteArray encoded = QFile::encodeName(name);
    UniqueFd fd(
        ::openat(folder, encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.isOpen())
        fail(QT_TRID_NOOP("create"), path, errno);
    PrivateTemporaryFile file(path, std::move(fd), std::move(own), std::move(encoded));
    // The umask may have narrowed the mode; a private file wants exactly what was asked.
    if (::fchmod(file.descriptor(), mode) != 0)
        fail(QT_TRID_NOOP("protect"), path, errno);
    file.onFuse_ = isOnFuse(file.descriptor());
    if (file.onFuse_) {
        file.held_.reset(::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0));
        if (!file.held_.isOpen())
            fail(QT_TRID_NOOP("create"), path, errno);
    }
    return file;
}

PrivateTemporaryFile PrivateTemporaryFile::createBeside(const QString& target, mode_t mode) {
    const QFileInfo info(target);
    const UniqueFd held = openFolderOf(info.absolutePath(), target);
    return createBesideAt(held.get(), info.absolutePath(), info.fileName(), mode);
}

PrivateTemporaryFile PrivateTemporaryFile::createBesideAt(int folder, const QString& folderPath,
                                                          const QString& targetName, mode_t mode) {
    // A sweep of another process may find the file between its creation and its lock: that sweep
    // then holds the lock, or has already removed the name, and the file is given up for another.
    for (int attempt = 0; attempt < 8; ++attempt) {
        PrivateTemporaryFile file =
            createAt(folder, folderPath,
                     QStringLiteral(".") + targetName + QStringLiteral(".") +
                         QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".tmp"),
                     mode);
        if (::flock(file.descriptor(), LOCK_EX | LOCK_NB) != 0) {
            // A file system without locks: no sweep can take the lock there either.
            if (errno != EWOULDBLOCK)
                return file;
            continue;
        }
        // Locked in time when the name is still there (nobody else could make a file of it).
        struct stat held {};
        struct stat named {};
        if ((::fstat(file.descriptor(), &held) == 0 && held.st_nlink == 0) ||
            (::fstatat(folder, file.name_.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT))
            continue;
        // The lock belongs to the open file, not to the descriptor: a second one keeps it while the
        // file is closed before it is named.
        if (!file.held_.isOpen())
            file.held_.reset(::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0));
        if (!file.held_.isOpen())
            fail(QT_TRID_NOOP("create"), file.path(), errno);
        return file;
    }
    fail(QT_TRID_NOOP("create"), pathIn(folderPath, targetName), EBUSY);
}

PrivateTemporaryFile::~PrivateTemporaryFile() {
    fd_.reset();
    if (!published_ && folder_.isOpen())
        ::unlinkat(folder_.get(), name_.constData(), 0);
    // The lock, and on FUSE the open file (held_, closed after this), end only once the name is gone.
}

void PrivateTemporaryFile::write(const char* data, qint64 count) {
    writeAll(fd_.get(), data, count, path_);
}

struct stat PrivateTemporaryFile::status() const {
    struct stat info {};
    if (!fd_.isOpen())
        fail(QT_TRID_NOOP("save"), path_, EBADF);
    if (::fstat(fd_.get(), &info) != 0)
        fail(QT_TRID_NOOP("save"), path_, errno);
    return info;
}

quint64 PrivateTemporaryFile::writtenSize() const {
    const struct stat info = status();
    if (!S_ISREG(info.st_mode) || info.st_size < 0)
        fail(QT_TRID_NOOP("save"), path_, EINVAL);
    return quint64(info.st_size);
}

void PrivateTemporaryFile::sync() {
    if (synced_)
        return;
    if (::fsync(fd_.get()) != 0)
        fail(QT_TRID_NOOP("save"), path_, errno);
    synced_ = true;
}

void PrivateTemporaryFile::syncAndClose() {
    sync();
    close();
}

void PrivateTemporaryFile::close() {
    if (fd_.isOpen())
        fd_.closeChecked(path_, QT_TRID_NOOP("save"));
}

const QString& PrivateTemporaryFile::keep() {
    fd_.reset();
    held_.reset();
    published_ = true;
    return path_;
}

void PrivateTemporaryFile::setPermissions(mode_t mode) {
    if (fd_.isOpen()) {
        if (::fchmod(fd_.get(), mode) != 0)
            fail(QT_TRID_NOOP("protect"), path_, errno);
        return;
    }
    const UniqueFd opened(
        ::openat(folder_.get(), name_.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!opened.isOpen())
        fail(QT_TRID_NOOP("protect"), path_, errno);
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0)
        fail(QT_TRID_NOOP("protect"), path_, errno);
    if (!S_ISREG(info.st_mode))
        fail(QT_TRID_NOOP("protect"), path_, EINVAL);
    if (::fchmod(opened.get(), mode) != 0)
        fail(QT_TRID_NOOP("protect"), path_, errno);
}

void PrivateTemporaryFile::publishWithoutReplacing(const QString& target, FolderSync folderSync) {
    syncAndClose();
    renameNoReplace(path_, target);
    published_ = true;
    held_.reset();
    if (folderSync == FolderSync::now)
        syncParentFolder(target);
}

void PrivateTemporaryFile::publishReplacing(const QString& target, FolderSync folderSync) {
    syncAndClose();
    {
        // The file replaced may have been read a moment ago (a manifest, a journal).
        const UniqueFd replaced = onFuse_ ? holdOnFuse(AT_FDCWD, encodedPath(target)) : UniqueFd();
        renameReplacing(path_, target);
    }
    published_ = true;
    held_.reset();
    if (folderSync == FolderSync::now)
        syncParentFolder(target);
}

void PrivateTemporaryFile::publishAs(const QString& name, Replacing replacing, FolderSync folderSync) {
    sync();
    const QString folder = QFileInfo(path_).path();
    if (replacing == Replacing::nothing) {
        renameNoReplaceAt(folder_.get(), folder, QFile::decodeName(name_), name);
    } else {
        const QByteArray target = QFile::encodeName(name);
        const UniqueFd replaced = onFuse_ ? holdOnFuse(folder_.get(), target) : UniqueFd();
        if (::renameat(folder_.get(), name_.constData(), folder_.get(), target.constData()) != 0)
            fail(QT_TRID_NOOP("move"), path_, errno);
    }
    published_ = true;
    held_.reset();
    // Best effort, as for a path: a folder held without read access cannot be synced.
    if (folderSync == FolderSync::now)
        ::fsync(folder_.get());
}

bool isTemporaryBeside(const QString& name, const QString& targetName) {
    // createBeside: "." + the target's name + "." + 12 lower-case hexadecimal digits + ".tmp".
    const QString prefix = QStringLiteral(".") + targetName + QStringLiteral(".");
    const QLatin1String suffix(".tmp");
    constexpr qsizetype digits = 12;
    if (targetName.isEmpty() || name.size() != prefix.size() + digits + suffix.size() ||
        !name.startsWith(prefix) || !name.endsWith(suffix))
        return false;
    for (const QChar digit : QStringView(name).mid(prefix.size(), digits))
        if (!((digit >= QLatin1Char('0') && digit <= QLatin1Char('9')) ||
              (digit >= QLatin1Char('a') && digit <= QLatin1Char('f'))))
            return false;
    return true;
}

QStringList removeAbandonedTemporariesBeside(const QString& target) {
    QStringList removed;
    const QFileInfo info(target);
    const QString folderPath = info.absolutePath();
    const QString targetName = info.fileName();
    const OpenResult folder = openFile(folderPath, O_RDONLY | O_DIRECTORY);
    if (!folder.fd.isOpen())
        return removed;
    // Its own open description, so that listing moves no offset of the folder's descriptor.
    const int listing = ::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return removed;
    }
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(dir))
        if (isTemporaryBeside(QFile::decodeName(entry->d_name), targetName))
            names.append(QByteArray(entry->d_name));
    ::closedir(dir);

    for (const QByteArray& name : std::as_const(names)) {
        struct stat named {};
        if (::fstatat(folder.fd.get(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode))
            continue;
        const UniqueFd file(
            ::openat(folder.fd.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held {};
        if (!file.isOpen() || ::fstat(file.get(), &held) != 0 || held.st_dev != named.st_dev ||
            held.st_ino != named.st_ino)
            continue;
        // Held by a writer that is still running (or locks do not work here): not a leftover.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // Still the file locked: a writer that had just created it gives it up once it sees the
        // name gone, as its own lock then came too late.
        if (::fstatat(folder.fd.get(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != held.st_dev || named.st_ino != held.st_ino)
            continue;
        if (::unlinkat(folder.fd.get(), name.constData(), 0) == 0)
            removed.append(folderPath + QLatin1Char('/') + QFile::decodeName(name));
    }
    return removed;
}

} // namespace kestrune::fs
