#include "backups/core/save_backup_leftovers.h"

#include "backups/core/save_backup_manifest.h"
#include "backups/core/save_backup_manifest_store.h"
#include "base/errors.h"
#include "base/file_system.h"
#include "base/kestrune_log.h"
#include "base/local_file.h"
#include "base/log_line.h"
#include "base/own_file.h"
#include "base/private_json_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace SaveBackupLeftovers {

namespace {

// The manifest as planned, read below the folder's own descriptor without following a link. Throws
// when it is there but cannot be read; nothing when it is missing (nothing was planned yet).
std::optional<QSet<QString>> plannedPlaces(int folder, const QString& folderPath) {
    const QByteArray name(SaveBackupManifest::fileName);
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return QSet<QString>{};
        return std::nullopt;
    }
    const fs::UniqueFd manifestFd(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    try {
        const QString path = folderPath + QLatin1Char('/') + QString::fromUtf8(name);
        QByteArray bytes;
        for (QByteArray block; !(block = fs::readUpTo(fd, 1 << 20, path)).isEmpty();)
            bytes += block;
        QSet<QString> planned;
        for (const SaveBackupManifest::Entry& entry : SaveBackupManifest::decode(bytes).files)
            planned.insert(entry.localPath.value_or(entry.path));
        return planned;
    } catch (...) {
        return std::nullopt;
    }
}

// The folder at `relative` below the backup folder, opened one name at a time without following a
// link; nothing when it is not a real folder there or the path leaves the backup folder.
fs::UniqueFd openBelow(int root, const QString& relative) {
    fs::UniqueFd folder(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (relative.isEmpty())
        return folder;
    for (const QString& name : relative.split(QLatin1Char('/'))) {
        if (!folder.isOpen() || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            return {};
        folder.reset(::openat(folder.get(), fs::encodedPath(name).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return folder;
}

// The name a FUSE server (libfuse) gives a file whose name was dropped while it took it for open:
// ".fuse_hidden" and 16 lower-case hexadecimal digits.
bool isFuseHiddenName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^\\.fuse_hidden[0-9a-f]{16}$"));
    return pattern.match(name).hasMatch();
}

// Whether the file is a second name of a save planned in this folder: removing that name takes
// nothing from the backup. Earlier builds left such links on FUSE, where a save's download name was
// dropped the moment after a close and the server kept it hidden for good.
bool isSecondNameOfAPlannedSave(int folder, const struct stat& info, const QString& relative,
                                const QSet<QString>& planned) {
    if (info.st_nlink < 2)
        return false;
    for (const QString& place : planned) {
        if (place.section(QLatin1Char('/'), 0, -2) != relative)
            continue;
        struct stat save {};
        if (::fstatat(folder, fs::encodedPath(place.section(QLatin1Char('/'), -1)).constData(), &save,
                      AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(save.st_mode) && save.st_dev == info.st_dev && save.st_ino == info.st_ino)
            return true;
    }
    return false;
}

// One folder's temporaries of either kind.
void sweepFolder(int folder, const QString& folderPath, const QString& relative, bool downloads,
                 bool manifests, const QSet<QString>& planned, QStringList& removed) {
    // Its own open description, so that listing moves no offset of the caller's descriptor.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return;
    }
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(dir))
        names.append(QByteArray(entry->d_name));
    ::closedir(dir);

    for (const QByteArray& encoded : std::as_const(names)) {
        const QString name = QFile::decodeName(encoded);
        const bool hiddenByFuse = downloads && isFuseHiddenName(name);
        const bool temporary = (downloads && isDownloadTemporary(name)) ||
                               (manifests && isManifestTemporary(name)) || hiddenByFuse;
        if (!temporary || planned.contains(relative.isEmpty() ? name : relative + QLatin1Char('/') + name))
            continue;
        struct stat info {};
        if (::fstatat(folder, encoded.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (hiddenByFuse && !isSecondNameOfAPlannedSave(folder, info, relative, planned))
            continue;
        if (::unlinkat(folder, encoded.constData(), 0) == 0)
            removed.append(folderPath + QLatin1Char('/') + name);
    }
}

} // namespace

bool isManifestTemporary(const QString& name) {
    return fs::isTemporaryBeside(name, QString::fromUtf8(SaveBackupManifest::fileName));
}

bool isDownloadTemporary(const QString& name) {
    static const QRegularExpression pattern(
        QStringLiteral("^\\.kestrune-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return pattern.match(name).hasMatch();
}

QString stagingName() {
    return QStringLiteral(".kestrune-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QStringList remove(const QString& backupFolder, const std::stop_token& token) {
    QStringList removed;
    const fs::OpenResult root = fs::openFile(backupFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!root.fd.isOpen())
        return removed;
    const std::optional<QSet<QString>> planned = plannedPlaces(root.fd.get(), backupFolder);
    if (!planned)
        return removed;
    // A save downloads beside its planned place, and nothing downloads before it is planned: the
    // folders of planned places are the only ones that can hold a save's temporary, and the root
    // the only one that can hold the manifest's. Nothing else of the tree is walked.
    QSet<QString> folders;
    for (const QString& place : *planned)
        folders.insert(place.section(QLatin1Char('/'), 0, -2));
    if (!folders.contains(QString()))
        sweepFolder(root.fd.get(), backupFolder, QString(), false, true, *planned, removed);
    for (const QString& relative : std::as_const(folders)) {
        checkCancellation(token);
        const fs::UniqueFd folder = openBelow(root.fd.get(), relative);
        if (folder.isOpen())
            sweepFolder(folder.get(),
                        relative.isEmpty() ? backupFolder : backupFolder + QLatin1Char('/') + relative,
                        relative, true, relative.isEmpty(), *planned, removed);
    }
    return removed;
}

bool removeIfUnstarted(const QString& backupFolder) {
    const QString manifestPath = QDir(backupFolder).filePath(QString::fromUtf8(SaveBackupManifest::fileName));
    const QFileInfo root(backupFolder);
    if (!root.isDir() || root.isSymLink())
        return false;
    QStringList folders;
    bool hasManifest = false;
    QDirIterator entries(backupFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const QFileInfo entry = entries.fileInfo();
        if (entry.isSymLink())
            return false;
        if (entry.isDir())
            folders.append(path);
        else if (path == manifestPath && entry.isFile())
            hasManifest = true;
        else
            return false;
    }
    if (hasManifest) {
        try {
            const SaveBackupManifest manifest = SaveBackupManifestStore::loadManifest(manifestPath);
            if (manifest.status != SaveBackupManifest::Status::planned)
                return false;
            for (const SaveBackupManifest::Entry& entry : manifest.files)
                if (entry.state != SaveBackupManifest::Entry::State::pending || entry.actualBytes ||
                    entry.sha256)
                    return false;
        } catch (...) {
            return false;
        }
        // Just read: on FUSE its name is dropped while it is held open (see fs::removeFile).
        if (fs::removeFile(manifestPath) != 0)
            return false;
    }
    // The deepest first; a folder something appeared in meanwhile stays, with those above it.
    std::sort(folders.begin(), folders.end(),
              [](const QString& a, const QString& b) { return a.count(u'/') > b.count(u'/'); });
    folders.append(backupFolder);
    for (const QString& folder : std::as_const(folders))
        if (::rmdir(fs::encodedPath(folder).constData()) != 0)
            return false;
    return true;
}

} // namespace SaveBackupLeftovers

namespace {

QString recordPath(const QString& recordFolder, const QString& backupFolder) {
    const QByteArray digest =
        QCryptographicHash::hash(fs::encodedPath(backupFolder), QCryptographicHash::Sha256).toHex();
    return recordFolder + QLatin1Char('/') + QString::fromLatin1(digest.left(32)) + QStringLiteral(".claim");
}

// Opens a record and takes its lock without waiting; nothing when another process holds it or it
// cannot be opened. The lock must be on the file the name still names: one removed meanwhile by
// another process's sweep is opened afresh.
fs::UniqueFd lockRecord(const QString& path, bool create) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        fs::OpenResult opened = fs::openFile(path, O_RDWR | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
        if (!opened.fd.isOpen() || ::flock(opened.fd.get(), LOCK_EX | LOCK_NB) != 0)
            return {};
        struct stat held {};
        struct stat named {};
        if (::fstat(opened.fd.get(), &held) != 0 || !S_ISREG(held.st_mode))
            return {};
        if (::lstat(fs::encodedPath(path).constData(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            return std::move(opened.fd);
        if (!create)
            return {};
    }
    return {};
}

void logRemoved(const QStringList& removed, const char* when) {
    if (!removed.isEmpty())
        KestruneLog::info(LogLine(QStringLiteral("backup.leftovers.removed"))
                              .field("when", when)
                              .field("count", removed.size()));
}

} // namespace

SaveBackupFolderClaims::SaveBackupFolderClaims(std::optional<QString> recordFolder)
    : recordFolder_(std::move(recordFolder)) {}

SaveBackupFolderClaims::~SaveBackupFolderClaims() {
    const std::lock_guard lock(mutex_);
    for (auto held = held_.cbegin(); held != held_.cend(); ++held) {
        // Removed while still locked: no start of another process takes it for an ended run's.
        ::unlink(fs::encodedPath(recordPath(*recordFolder_, held.key())).constData());
        ::close(held.value());
    }
}

QString SaveBackupFolderClaims::recordFolder(const AppConfiguration& configuration) {
    const QString name = QStringLiteral("save-backups-being-written");
    return StoreLocation::forLaunch(configuration, name, name).filePath;
}

void SaveBackupFolderClaims::removeLeftoversOfEndedRuns(const QSet<QString>& manifestsInUse) {
    if (!recordFolder_)
        return;
    const std::lock_guard lock(mutex_);
    const QDir records(*recordFolder_);
    const QStringList names = records.entryList({QStringLiteral("*.claim")},
                                                QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QString path = records.filePath(name);
        const fs::UniqueFd fd = lockRecord(path, false);
        if (!fd.isOpen())
            continue;
        try {
            const QString folder = QFile::decodeName(fs::readUpTo(fd.get(), 64 * 1024, path));
            if (QDir::isAbsolutePath(folder) && !held_.contains(folder)) {
                logRemoved(SaveBackupLeftovers::remove(folder), "start");
                // A run killed before the journal named it: nothing will resume it.
                const QString manifest = QDir::cleanPath(folder + QLatin1Char('/') +
                                                         QString::fromUtf8(SaveBackupManifest::fileName));
                if (!manifestsInUse.contains(manifest) && SaveBackupLeftovers::removeIfUnstarted(folder))
                    KestruneLog::info(
                        LogLine(QStringLiteral("backup.unstarted.removed")).field("path", folder));
            }
        } catch (const std::exception& failure) {
            KestruneLog::error(failure, QStringLiteral("backup.leftovers.failed"));
            continue;
        }
        ::unlink(fs::encodedPath(path).constData());
    }
}

void SaveBackupFolderClaims::claim(const QString& backupFolder) {
    const std::lock_guard lock(mutex_);
    if (seen_.contains(backupFolder))
        return;
    seen_.insert(backupFolder);
    try {
        if (!recordFolder_) {
            logRemoved(SaveBackupLeftovers::remove(backupFolder), "backup");
            return;
        }
        fs::ensurePrivateDirectory(*recordFolder_, 0700);
        const QString path = recordPath(*recordFolder_, backupFolder);
        fs::UniqueFd fd = lockRecord(path, true);
        // Another running process writes this folder: its temporaries are not leftovers.
        if (!fd.isOpen())
            return;
        logRemoved(SaveBackupLeftovers::remove(backupFolder), "backup");
        const QByteArray bytes = fs::encodedPath(backupFolder);
        if (::ftruncate(fd.get(), 0) != 0)
            throw FileSystemError(QStringLiteral(QT_TRID_NOOP("write")), path, errno);
        fs::writeAll(fd.get(), bytes.constData(), bytes.size(), path);
        if (::fdatasync(fd.get()) != 0)
            throw FileSystemError(QStringLiteral(QT_TRID_NOOP("save")), path, errno);
        fs::syncFolder(*recordFolder_);
        held_.insert(backupFolder, fd.release());
    } catch (const std::exception& failure) {
        KestruneLog::error(failure, QStringLiteral("backup.claim.failed"));
    }
}

namespace {

// "<hash of the folder>.<UUID>.named": one record per group of saves named together.
QString namingPrefix(const QString& backupFolder) {
    return QFileInfo(recordPath(QString(), backupFolder)).completeBaseName() + QLatin1Char('.');
}

// "<device> <inode> <size> <seconds> <nanoseconds> <percent-encoded path>" of a file as it stands.
std::optional<QByteArray> identityLine(const QString& file, const QString& place) {
    struct stat info {};
    if (::lstat(fs::encodedPath(file).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return QByteArray::number(quint64(info.st_dev)) + ' ' + QByteArray::number(quint64(info.st_ino)) + ' ' +
           QByteArray::number(qint64(info.st_size)) + ' ' + QByteArray::number(qint64(info.st_mtim.tv_sec)) +
           ' ' + QByteArray::number(qint64(info.st_mtim.tv_nsec)) + ' ' +
           fs::encodedPath(place).toPercentEncoding() + '\n';
}

QStringList namingRecords(const QString& recordFolder, const QString& backupFolder) {
    const QDir records(recordFolder);
    const QStringList names = records.entryList({namingPrefix(backupFolder) + QStringLiteral("*.named")},
                                                QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    QStringList paths;
    for (const QString& name : names)
        paths.append(records.filePath(name));
    return paths;
}

} // namespace

std::optional<QString>
SaveBackupFolderClaims::noteNaming(const QString& backupFolder,
                                   const QList<std::pair<QString, QString>>& saves) const {
    if (!recordFolder_ || saves.isEmpty())
        return std::nullopt;
    try {
        QByteArray lines;
        for (const auto& [staged, place] : saves)
            // The inode keeps its identity through the rename that names it.
            if (const std::optional<QByteArray> line = identityLine(staged, place))
                lines += *line;
        if (lines.isEmpty())
            return std::nullopt;
        fs::ensurePrivateDirectory(*recordFolder_, 0700);
        const QString path = *recordFolder_ + QLatin1Char('/') + namingPrefix(backupFolder) +
                             QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".named");
        const fs::UniqueFd fd =
            fs::openFileOrThrow(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, "create");
        fs::writeAll(fd.get(), lines.constData(), lines.size(), path);
        if (::fdatasync(fd.get()) != 0)
            throw FileSystemError(QStringLiteral(QT_TRID_NOOP("save")), path, errno);
        fs::syncFolder(*recordFolder_);
        return path;
    } catch (const std::exception& failure) {
        KestruneLog::error(failure, QStringLiteral("backup.naming.failed"));
        return std::nullopt;
    }
}

void SaveBackupFolderClaims::forgetNaming(const QString& record) {
    ::unlink(fs::encodedPath(record).constData());
}

bool SaveBackupFolderClaims::namedByARun(const QString& backupFolder, const QString& place) const {
    if (!recordFolder_)
        return false;
    const std::optional<QByteArray> now = identityLine(place, place);
    if (!now)
        return false;
    for (const QString& record : namingRecords(*recordFolder_, backupFolder)) {
        // Anything but a record this process could have written is no record of a run.
        std::optional<QByteArray> lines;
        try {
            lines = fs::readOwnFile(record, PrivateJsonStore::maximumFileSize);
        } catch (const std::exception&) {
            continue;
        }
        if (lines && (lines->startsWith(*now) || lines->contains('\n' + *now)))
            return true;
    }
    return false;
}

void SaveBackupFolderClaims::forgetNamings(const QString& backupFolder) const {
    if (!recordFolder_)
        return;
    for (const QString& record : namingRecords(*recordFolder_, backupFolder))
        forgetNaming(record);
}

QStringList SaveBackupFolderClaims::claimedFolders() const {
    const std::lock_guard lock(mutex_);
    return held_.keys();
}

} // namespace kestrune
