#include "base/feature_temporary_directory.h"

#include "base/app_configuration.h"
#include "base/file_system.h"
#include "base/local_file.h"
#include "base/user_folders.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrune {

namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isHidden(const QByteArray& name) {
    return name.startsWith('.');
}

// The names in the open folder, "." and ".." left out. The descriptor stays open.
std::vector<QByteArray> entryNames(int folder) {
    std::vector<QByteArray> names;
    // Close-on-exec like every descriptor here: a child started meanwhile by another thread keeps
    // nothing of the sweep.
    const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listing < 0)
        return names;
    DIR* stream = ::fdopendir(listing);
    if (!stream) {
        ::close(listing);
        return names;
    }
    ::rewinddir(stream);
    while (const struct dirent* entry = ::readdir(stream)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(stream);
    return names;
}

// Opens a folder inside `parent` that lstat shows to be a real folder of this user; nothing
// otherwise. The opened folder is checked to be the one that was inspected.
fs::UniqueFd openOwnFolderAt(int parent, const QByteArray& name, struct stat& info) {
    if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid())
        return {};
    fs::UniqueFd folder(::openat(parent, name.constData(), folderFlags));
    struct stat opened {};
    if (!folder.isOpen() || ::fstat(folder.get(), &opened) != 0 || opened.st_dev != info.st_dev ||
        opened.st_ino != info.st_ino)
        return {};
    return folder;
}

void removeAt(int parent, const QByteArray& name) noexcept {
    struct stat info {};
    if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(info.st_mode)) {
        ::unlinkat(parent, name.constData(), 0);
        return;
    }
    {
        const fs::UniqueFd folder(::openat(parent, name.constData(), folderFlags));
        if (folder.isOpen()) {
            for (const QByteArray& child : entryNames(folder.get()))
                removeAt(folder.get(), child);
        }
    }
    ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
}

qint64 nanoseconds(const struct timespec& time) {
    return qint64(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

constexpr const char* runMarkPrefix = ".kestrune-run-";

// The single-use folders made directly in the root end in a fresh UUID; feature folders never do.
bool endsWithUUID(const QByteArray& name) {
    constexpr qsizetype length = 36;
    return name.size() >= length && !QUuid::fromString(QLatin1StringView(name.right(length))).isNull();
}

// When the earliest run still alive began (this one's claim included), in nanoseconds. The marks
// of runs that ended are removed on the way: nobody holds their lock any more.
qint64 earliestLiveRun(int root, const std::vector<QByteArray>& names, const TemporaryRootClaim& claim) {
    qint64 earliest = claim.startedAt();
    for (const QByteArray& name : names) {
        if (!name.startsWith(runMarkPrefix) || name == claim.name())
            continue;
        struct stat named {};
        if (::fstatat(root, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            named.st_uid != ::geteuid())
            continue;
        const fs::UniqueFd mark(
            ::openat(root, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        if (!mark.isOpen() || ::fstat(mark.get(), &opened) != 0 || opened.st_ino != named.st_ino ||
            opened.st_dev != named.st_dev)
            continue;
        if (::flock(mark.get(), LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(root, name.constData(), 0);
            continue;
        }
        // Held, or a lock that cannot be had: a run that may still be making folders.
        earliest = std::min(earliest, nanoseconds(opened.st_mtim));
    }
    return earliest;
}

} // namespace

QString featureTemporaryDirectory(const QString& temporaryRoot, const QString& feature, const QUuid& id) {
    fs::ensurePrivateDirectory(temporaryRoot);
    const QString featureFolder = QDir(temporaryRoot).filePath(feature);
    fs::ensurePrivateDirectory(featureFolder);
    const QString folder = QDir(featureFolder).filePath(id.toString(QUuid::WithoutBraces).toUpper());
    if (::mkdir(fs::encodedPath(folder).constData(), 0700) != 0)
        throw FileSystemError(QString::fromLatin1(QT_TRID_NOOP("create the folder")), folder, errno);
    return folder;
}

QString featureTemporaryDirectory(const QString& feature) {
    return featureTemporaryDirectory(privateTemporaryFolder(AppConfiguration::processEnvironment()), feature);
}

TemporaryRootClaim::TemporaryRootClaim(const QString& temporaryRoot)
    : root_(temporaryRoot) {
    if (temporaryRoot.isEmpty() || QDir::isRelativePath(temporaryRoot))
        return;
    try {
        fs::ensurePrivateDirectory(temporaryRoot);
    } catch (const FileSystemError&) {
        return;
    }
    // A sweep that met the new mark before its lock took it for a finished run's and removed it:
    // then a fresh one is made.
    for (int attempt = 0; attempt < 3; ++attempt) {
        name_ = runMarkPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
        const QByteArray path = fs::encodedPath(QDir(temporaryRoot).filePath(QString::fromLatin1(name_)));
        fs::UniqueFd created(
            ::open(path.constData(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!created.isOpen())
            return;
        struct stat held {};
        struct stat named {};
        if (::flock(created.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(created.get(), &held) != 0) {
            // Without a lock nobody could tell this run from a finished one: no mark at all.
            ::unlink(path.constData());
            return;
        }
        if (::lstat(path.constData(), &named) != 0 || named.st_ino != held.st_ino ||
            named.st_dev != held.st_dev)
            continue;
        startedAt_ = nanoseconds(held.st_mtim);
        fd_ = created.release();
        return;
    }
}

TemporaryRootClaim::~TemporaryRootClaim() {
    if (fd_ < 0)
        return;
    // Still locked while it goes, so no sweep elsewhere takes it for a finished run's mark first.
    ::unlink(fs::encodedPath(QDir(root_).filePath(QString::fromLatin1(name_))).constData());
    ::close(fd_);
}

void removeStaleFeatureTemporaryDirectories(const QString& temporaryRoot, const QDateTime& now,
                                            const TemporaryRootClaim* claim) {
    // A relative or empty root would name the current folder.
    if (temporaryRoot.isEmpty() || QDir::isRelativePath(temporaryRoot))
        return;
    const fs::UniqueFd root(::open(fs::encodedPath(temporaryRoot).constData(), folderFlags));
    struct stat rootInfo {};
    if (!root.isOpen() || ::fstat(root.get(), &rootInfo) != 0 || rootInfo.st_uid != ::geteuid())
        return;
    const std::vector<QByteArray> names = entryNames(root.get());
    qint64 cutoff =
        now.toMSecsSinceEpoch() * 1000000LL - qint64(staleTemporaryFolderAge.count()) * 1000000000LL;
    if (claim && claim->isHeld())
        cutoff = std::max(cutoff, earliestLiveRun(root.get(), names, *claim));
    const auto removeIfLeft = [cutoff](int parent, const QByteArray& name) {
        struct stat info {};
        const fs::UniqueFd use = openOwnFolderAt(parent, name, info);
        if (!use.isOpen() || nanoseconds(info.st_mtim) >= cutoff)
            return;
        // A staged export another running process still offers keeps its folder.
        if (::flock(use.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            return;
        removeAt(parent, name);
    };
    for (const QByteArray& entryName : names) {
        if (isHidden(entryName))
            continue;
        if (endsWithUUID(entryName)) {
            removeIfLeft(root.get(), entryName);
            continue;
        }
        struct stat featureInfo {};
        const fs::UniqueFd feature = openOwnFolderAt(root.get(), entryName, featureInfo);
        if (!feature.isOpen())
            continue;
        for (const QByteArray& useName : entryNames(feature.get())) {
            if (!isHidden(useName))
                removeIfLeft(feature.get(), useName);
        }
    }
}

void removeTemporaryTree(const QString& path) noexcept {
    const QFileInfo info(path);
    const fs::UniqueFd parent(
        ::open(fs::encodedPath(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.isOpen())
        return;
    removeAt(parent.get(), fs::encodedPath(info.fileName()));
}

} // namespace kestrune
