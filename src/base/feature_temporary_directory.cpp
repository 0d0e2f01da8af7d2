#include "base/feature_temporary_directory.h"

#include "base/app_configuration.h"
#include "base/file_system.h"
#include "base/local_file.h"
#include "base/user_folders.h"

#include <QDir>
#include <QFileInfo>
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
    const int listing = ::dup(folder);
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

void removeStaleFeatureTemporaryDirectories(const QString& temporaryRoot, const QDateTime& now) {
    // A relative or empty root would name the current folder.
    if (temporaryRoot.isEmpty() || QDir::isRelativePath(temporaryRoot))
        return;
    const fs::UniqueFd root(::open(fs::encodedPath(temporaryRoot).constData(), folderFlags));
    struct stat rootInfo {};
    if (!root.isOpen() || ::fstat(root.get(), &rootInfo) != 0 || rootInfo.st_uid != ::geteuid())
        return;
    const qint64 cutoff =
        now.toMSecsSinceEpoch() * 1000000LL - qint64(staleTemporaryFolderAge.count()) * 1000000000LL;
    for (const QByteArray& featureName : entryNames(root.get())) {
        if (isHidden(featureName))
            continue;
        struct stat featureInfo {};
        const fs::UniqueFd feature = openOwnFolderAt(root.get(), featureName, featureInfo);
        if (!feature.isOpen())
            continue;
        for (const QByteArray& useName : entryNames(feature.get())) {
            if (isHidden(useName))
                continue;
            struct stat useInfo {};
            const fs::UniqueFd use = openOwnFolderAt(feature.get(), useName, useInfo);
            if (!use.isOpen() || nanoseconds(useInfo.st_mtim) >= cutoff)
                continue;
            // A staged export another running process still offers keeps its folder.
            if (::flock(use.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
                continue;
            removeAt(feature.get(), useName);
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
