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

// The manifest read from its open file; nothing when it cannot be read or decoded.
std::optional<SaveBackupManifest> readManifest(int fd, const QString& folderPath) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    try {
        const QString path = folderPath + QLatin1Char('/') + QString::fromUtf8(SaveBackupManifest::fileName);
        QByteArray bytes;
        for (QByteArray block; !(block = fs::readUpTo(fd, 1 << 20, path)).isEmpty();)
            bytes += block;
        return SaveBackupManifest::decode(bytes);
    } catch (...) {
        return std::nullopt;
    }
}

// The manifest as planned, read below the folder's own descriptor without following a link.
// Nothing when it is there but cannot be read; an empty set when it is missing (nothing was planned
// yet).
std::optional<QSet<QString>> plannedPlaces(int folder, const QString& folderPath) {
    const QByteArray name(SaveBackupManifest::fileName);
    const fs::UniqueFd manifest(
        ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!manifest.isOpen())
        return errno == ENOENT ? std::optional<QSet<QString>>(QSet<QString>{}) : std::nullopt;
    const std::optional<SaveBackupManifest> read = readManifest(manifest.get(), folderPath);
    if (!read)
        return std::nullopt;
    QSet<QString> planned;
    for (const SaveBackupManifest::Entry& entry : read->files)
        planned.insert(entry.localPath.value_or(entry.path));
    return planned;
}

// The names in an open folder, listed through a description of their own, so that listing moves
// no offset of the caller's descriptor; nothing when it cannot be listed.
std::optional<QList<QByteArray>> namesIn(int folder) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return std::nullopt;
    }
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(dir))
        if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
            names.append(QByteArray(entry->d_name));
    ::closedir(dir);
    return names;
}

// Whether the open folder holds nothing but real folders that hold nothing else either, and at
// the root a regular file of the manifest's name (told in `hasManifest`).
bool holdsOnlyFolders(int folder, bool root, bool& hasManifest) {
    const std::optional<QList<QByteArray>> names = namesIn(folder);
    if (!names)
        return false;
    for (const QByteArray& name : *names) {
        struct stat info {};
        if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (root && name == SaveBackupManifest::fileName && S_ISREG(info.st_mode)) {
            hasManifest = true;
            continue;
        }
        if (!S_ISDIR(info.st_mode))
            return false;
        const fs::UniqueFd below(
            ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!below.isOpen() || !holdsOnlyFolders(below.get(), false, hasManifest))
            return false;
    }
    return true;
}

// Removes the empty folders below the open one, the deepest first, each through the one above it;
// false at the first that cannot go (something appeared in it meanwhile).
bool removeEmptyFolders(int folder) {
    const std::optional<QList<QByteArray>> names = namesIn(folder);
    if (!names)
        return false;
    for (const QByteArray& name : *names) {
        const fs::UniqueFd below(
            ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!below.isOpen() || !removeEmptyFolders(below.get()) ||
            ::unlinkat(folder, name.constData(), AT_REMOVEDIR) != 0)
            return false;
    }
    return true;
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
    const std::optional<QList<QByteArray>> names = namesIn(folder);
    if (!names)
        return;
    for (const QByteArray& encoded : *names) {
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

QStringList remove(int folder, const QString& folderPath, const std::stop_token& token) {
    QStringList removed;
    const std::optional<QSet<QString>> planned = plannedPlaces(folder, folderPath);
    if (!planned)
        return removed;
    // A save downloads beside its planned place, and nothing downloads before it is planned: the
    // folders of planned places are the only ones that can hold a save's temporary, and the root
    // the only one that can hold the manifest's. Nothing else of the tree is walked.
    QSet<QString> folders;
    for (const QString& place : *planned)
        folders.insert(place.section(QLatin1Char('/'), 0, -2));
    if (!folders.contains(QString()))
        sweepFolder(folder, folderPath, QString(), false, true, *planned, removed);
    for (const QString& relative : std::as_const(folders)) {
        checkCancellation(token);
        const fs::UniqueFd below = openBelow(folder, relative);
        if (below.isOpen())
            sweepFolder(below.get(),
                        relative.isEmpty() ? folderPath : folderPath + QLatin1Char('/') + relative, relative,
                        true, relative.isEmpty(), *planned, removed);
    }
    return removed;
}

bool removeIfUnstarted(int folder, const QString& folderPath) {
    bool hasManifest = false;
    if (!holdsOnlyFolders(folder, true, hasManifest))
        return false;
    if (hasManifest) {
        const QByteArray name(SaveBackupManifest::fileName);
        // Held open while its name goes: on FUSE a name dropped just after a close is kept hidden
        // for good (see fs::removeFile).
        const fs::UniqueFd manifest(
            ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        const std::optional<SaveBackupManifest> read =
            manifest.isOpen() ? readManifest(manifest.get(), folderPath) : std::nullopt;
        if (!read || read->status != SaveBackupManifest::Status::planned)
            return false;
        for (const SaveBackupManifest::Entry& entry : read->files)
            if (entry.state != SaveBackupManifest::Entry::State::pending || entry.actualBytes || entry.sha256)
                return false;
        if (::unlinkat(folder, name.constData(), 0) != 0)
            return false;
    }
    // The deepest first; a folder something appeared in meanwhile stays, with those above it.
    if (!removeEmptyFolders(folder))
        return false;
    // The folder itself goes from its parent, and only while its name there is still this folder.
    const QFileInfo path(QDir::cleanPath(folderPath));
    const fs::UniqueFd parent(
        ::open(fs::encodedPath(path.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat held {};
    struct stat named {};
    const QByteArray name = fs::encodedPath(path.fileName());
    return parent.isOpen() && ::fstat(folder, &held) == 0 &&
           ::fstatat(parent.get(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino &&
           ::unlinkat(parent.get(), name.constData(), AT_REMOVEDIR) == 0;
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

// "<device> <inode>" of an open folder; nothing when it cannot be told.
std::optional<QByteArray> identityOf(int folder) {
    struct stat info {};
    if (::fstat(folder, &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return QByteArray::number(quint64(info.st_dev)) + ' ' + QByteArray::number(quint64(info.st_ino));
}

// A record as written: the percent-encoded path on the first line, then the identity of each folder
// held there, a line each. A path is absolute, so an earlier build's record (the path's bytes
// alone) starts with '/', and a record of this form never does ('/' is encoded).
struct ClaimRecord {
    QString folder;
    QSet<QByteArray> identities;
};

QByteArray encodedRecordPath(const QString& backupFolder) {
    return fs::encodedPath(backupFolder).toPercentEncoding() + '\n';
}

std::optional<ClaimRecord> decodeRecord(const QByteArray& bytes) {
    const qsizetype end = bytes.indexOf('\n');
    if (bytes.startsWith('/') || end <= 0)
        return std::nullopt;
    ClaimRecord record;
    record.folder = QFile::decodeName(QByteArray::fromPercentEncoding(bytes.left(end)));
    // A line cut short by a crash while it was added names no folder this run wrote into.
    QList<QByteArray> lines = bytes.mid(end + 1).split('\n');
    lines.removeLast();
    for (const QByteArray& line : std::as_const(lines))
        record.identities.insert(line);
    if (!QDir::isAbsolutePath(record.folder))
        return std::nullopt;
    return record;
}

// Sweeps the folder an ended run recorded, if it is one that run held: the folder at the path is
// opened without following a link and swept through that descriptor only when its device and inode
// are recorded; anything else at the path is another program's, however its files are named. A
// folder nobody resumes (`manifestsInUse` given and not naming its manifest) that never got a save
// goes too.
void sweepEndedRun(const QByteArray& bytes, const QString& recordFile, const char* when,
                   const std::optional<QSet<QString>>& manifestsInUse) {
    const std::optional<ClaimRecord> record = decodeRecord(bytes);
    if (!record) {
        if (!bytes.isEmpty())
            KestruneLog::info(LogLine(QStringLiteral("backup.leftovers.kept"))
                                  .field("when", when)
                                  .field("reason", "unproven")
                                  .field("record", QFileInfo(recordFile).fileName()));
        return;
    }
    const fs::UniqueFd folder(
        ::open(fs::encodedPath(record->folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isOpen())
        return;
    const std::optional<QByteArray> identity = identityOf(folder.get());
    if (!identity || !record->identities.contains(*identity)) {
        KestruneLog::info(LogLine(QStringLiteral("backup.leftovers.kept"))
                              .field("when", when)
                              .field("reason", "another folder")
                              .field("path", record->folder));
        return;
    }
    logRemoved(SaveBackupLeftovers::remove(folder.get(), record->folder), when);
    if (!manifestsInUse)
        return;
    // A run killed before the journal named it: nothing will resume it.
    const QString manifest =
        QDir::cleanPath(record->folder + QLatin1Char('/') + QString::fromUtf8(SaveBackupManifest::fileName));
    if (!manifestsInUse->contains(manifest) &&
        SaveBackupLeftovers::removeIfUnstarted(folder.get(), record->folder))
        KestruneLog::info(LogLine(QStringLiteral("backup.unstarted.removed")).field("path", record->folder));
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
            sweepEndedRun(fs::readUpTo(fd.get(), 64 * 1024, path), path, "start", manifestsInUse);
        } catch (const std::exception& failure) {
            KestruneLog::error(failure, QStringLiteral("backup.leftovers.failed"));
            continue;
        }
        ::unlink(fs::encodedPath(path).constData());
    }
}

bool SaveBackupFolderClaims::claimLocked(const QString& backupFolder) {
    if (held_.contains(backupFolder))
        return true;
    if (seen_.contains(backupFolder) || !recordFolder_)
        return false;
    seen_.insert(backupFolder);
    try {
        fs::ensurePrivateDirectory(*recordFolder_, 0700);
        const QString path = recordPath(*recordFolder_, backupFolder);
        fs::UniqueFd fd = lockRecord(path, true);
        // Another running process writes this folder: its temporaries are not leftovers.
        if (!fd.isOpen())
            return false;
        // A record there whose lock nobody held: a run that ended since this process started.
        sweepEndedRun(fs::readUpTo(fd.get(), 64 * 1024, path), path, "backup", std::nullopt);
        const QByteArray bytes = encodedRecordPath(backupFolder);
        if (::ftruncate(fd.get(), 0) != 0 || ::lseek(fd.get(), 0, SEEK_SET) != 0)
            throw FileSystemError(QStringLiteral(QT_TRID_NOOP("write")), path, errno);
        fs::writeAll(fd.get(), bytes.constData(), bytes.size(), path);
        if (::fdatasync(fd.get()) != 0)
            throw FileSystemError(QStringLiteral(QT_TRID_NOOP("save")), path, errno);
        fs::syncFolder(*recordFolder_);
        held_.insert(backupFolder, fd.release());
        identities_.insert(backupFolder, {});
        return true;
    } catch (const std::exception& failure) {
        KestruneLog::error(failure, QStringLiteral("backup.claim.failed"));
        return false;
    }
}

void SaveBackupFolderClaims::claim(const QString& backupFolder) {
    const std::lock_guard lock(mutex_);
    claimLocked(backupFolder);
}

void SaveBackupFolderClaims::claim(const fs::HeldFolder& backupFolder) {
    const std::lock_guard lock(mutex_);
    const QString& path = backupFolder.path();
    if (!claimLocked(path))
        return;
    const std::optional<QByteArray> identity = identityOf(backupFolder.descriptor());
    if (!identity || identities_.value(path).contains(*identity))
        return;
    const int fd = held_.value(path);
    const QString record = recordPath(*recordFolder_, path);
    try {
        // Added at the end: a crash in the middle leaves a line no folder matches.
        const QByteArray line = *identity + '\n';
        if (::lseek(fd, 0, SEEK_END) < 0)
            throw FileSystemError(QStringLiteral(QT_TRID_NOOP("write")), record, errno);
        fs::writeAll(fd, line.constData(), line.size(), record);
        if (::fdatasync(fd) != 0)
            throw FileSystemError(QStringLiteral(QT_TRID_NOOP("save")), record, errno);
        identities_[path].insert(*identity);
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
