#include "base/private_folder_records.h"

#include "base/file_system.h"
#include "base/kestrune_log.h"
#include "base/log_line.h"
#include "base/private_json_store.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace kestrune::fs::PrivateFolderRecords {

namespace {

const QLatin1String recordSuffix(".naming");

struct Settings {
    std::mutex mutex;
    std::optional<QString> folder;
    // The record folder made and checked (private, ours) once per setting.
    bool ready = false;
};

Settings& settings() {
    static Settings shared;
    return shared;
}

std::atomic<void (*)(Moment)> beforeNamingHook{nullptr};

// The folder to record in, made private and ours the first time; nothing when none is set or it
// cannot be made.
std::optional<QString> readyFolder() {
    Settings& shared = settings();
    const std::lock_guard lock(shared.mutex);
    if (!shared.folder)
        return std::nullopt;
    if (!shared.ready) {
        try {
            ensurePrivateDirectory(*shared.folder, 0700);
        } catch (const FileSystemError& failure) {
            KestruneLog::error(failure, QStringLiteral("private-folders.record-failed"));
            return std::nullopt;
        }
        shared.ready = true;
    }
    return shared.folder;
}

bool namesHeldFile(const QString& path, int fd) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
           ::lstat(encodedPath(path).constData(), &named) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}

// One name in a folder: no slash, not "." or "..".
bool isSingleName(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

// "<device> <inode> <change seconds> <change nanoseconds> <name's length in bytes>[ file]\n<name><parent>":
// the name and the parent as bytes, so any name and path fit; " file" marks the empty file that
// reserves a file's name. The change time tells the item from a later one that got its inode number
// again, and a reservation from one another program wrote into or truncated: nothing of ours changes
// either while it is recorded.
QByteArray recordBytes(const QString& parent, const QString& name, const struct stat& held) {
    const QByteArray encodedName = QFile::encodeName(name);
    return QByteArray::number(quint64(held.st_dev)) + ' ' + QByteArray::number(quint64(held.st_ino)) + ' ' +
           QByteArray::number(qint64(held.st_ctim.tv_sec)) + ' ' +
           QByteArray::number(qint64(held.st_ctim.tv_nsec)) + ' ' + QByteArray::number(encodedName.size()) +
           (S_ISDIR(held.st_mode) ? QByteArray() : QByteArray(" file")) + '\n' + encodedName +
           encodedPath(parent);
}

struct Recorded {
    dev_t device = 0;
    ino_t inode = 0;
    qint64 changeSeconds = 0;
    qint64 changeNanoseconds = 0;
    // An empty file reserving a name, else a folder.
    bool file = false;
    QString name;
    QString parent;

    bool isThe(const struct stat& standing) const {
        return (file ? S_ISREG(standing.st_mode) && standing.st_size == 0 && standing.st_nlink == 1
                     : S_ISDIR(standing.st_mode)) &&
               standing.st_dev == device && standing.st_ino == inode &&
               qint64(standing.st_ctim.tv_sec) == changeSeconds &&
               qint64(standing.st_ctim.tv_nsec) == changeNanoseconds;
    }
};

std::optional<Recorded> parseRecord(const QByteArray& bytes) {
    const qsizetype lineEnd = bytes.indexOf('\n');
    if (lineEnd < 0)
        return std::nullopt;
    QList<QByteArray> fields = bytes.left(lineEnd).split(' ');
    Recorded recorded;
    // Records of runs before file reservations were recorded have five fields, all of folders.
    if (fields.size() == 6 && fields.last() == "file") {
        recorded.file = true;
        fields.removeLast();
    }
    if (fields.size() != 5)
        return std::nullopt;
    bool numbers[5] = {};
    recorded.device = dev_t(fields[0].toULongLong(&numbers[0]));
    recorded.inode = ino_t(fields[1].toULongLong(&numbers[1]));
    recorded.changeSeconds = fields[2].toLongLong(&numbers[2]);
    recorded.changeNanoseconds = fields[3].toLongLong(&numbers[3]);
    const qsizetype nameLength = fields[4].toLongLong(&numbers[4]);
    for (const bool number : numbers)
        if (!number)
            return std::nullopt;
    const QByteArray rest = bytes.mid(lineEnd + 1);
    if (nameLength <= 0 || nameLength >= rest.size())
        return std::nullopt;
    recorded.name = QFile::decodeName(rest.left(nameLength));
    recorded.parent = QFile::decodeName(rest.mid(nameLength));
    if (!isSingleName(recorded.name) || !QDir::isAbsolutePath(recorded.parent))
        return std::nullopt;
    return recorded;
}

// Removes the private folder or reservation a record names if it is still that very one and empty;
// answers its path when it went.
std::optional<QString> removeRecorded(const Recorded& recorded) {
    const UniqueFd parent(
        ::open(encodedPath(recorded.parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.isOpen())
        return std::nullopt;
    const QByteArray name = QFile::encodeName(recorded.name);
    struct stat standing {};
    if (::fstatat(parent.get(), name.constData(), &standing, AT_SYMLINK_NOFOLLOW) != 0 ||
        !recorded.isThe(standing))
        return std::nullopt;
    if (recorded.file) {
        // Held open while its name goes (on FUSE the server then drops the name at once, see
        // removeFile), and looked at again through that very descriptor right before: a program
        // that opened the name since with O_TRUNC or wrote into it changed its change time or its
        // size, and the file is its own.
        const UniqueFd held(::openat(parent.get(), name.constData(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (!held.isOpen() || ::fstat(held.get(), &opened) != 0 || !recorded.isThe(opened) ||
            ::fstatat(parent.get(), name.constData(), &standing, AT_SYMLINK_NOFOLLOW) != 0 ||
            !recorded.isThe(standing) || ::unlinkat(parent.get(), name.constData(), 0) != 0)
            return std::nullopt;
    } else if (::unlinkat(parent.get(), name.constData(), AT_REMOVEDIR) != 0) {
        // Only an empty folder goes (rmdir refuses any other): nothing is ever put into one before
        // it takes its name, nor into a reservation, so anything there was put by someone else.
        return std::nullopt;
    }
    ::fsync(parent.get());
    return QDir(recorded.parent).filePath(recorded.name);
}

} // namespace

void setRecordFolder(std::optional<QString> folder) {
    Settings& shared = settings();
    const std::lock_guard lock(shared.mutex);
    shared.folder = std::move(folder);
    shared.ready = false;
}

std::optional<QString> recordFolder() {
    Settings& shared = settings();
    const std::lock_guard lock(shared.mutex);
    return shared.folder;
}

QString recordFolderFor(const AppConfiguration& configuration) {
    const QString name = QStringLiteral("private-folders-being-named");
    return StoreLocation::forLaunch(configuration, name, name).filePath;
}

Record::~Record() {
    if (fd_.isOpen())
        ::unlink(encodedPath(path_).constData());
}

std::optional<Record> note(const QString& parent, const QString& name, const struct stat& held) noexcept {
    try {
        const std::optional<QString> folder = readyFolder();
        if (!folder)
            return std::nullopt;
        const QByteArray bytes = recordBytes(parent, name, held);
        // A start's sweep may lock a record between its making and its lock: it then removes it, and
        // another is made.
        for (int attempt = 0; attempt < 4; ++attempt) {
            const QString path = *folder + QLatin1Char('/') +
                                 QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + recordSuffix;
            OpenResult opened = openFile(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
            if (!opened.fd.isOpen()) {
                if (opened.error == EEXIST)
                    continue;
                throw FileSystemError(QStringLiteral(QT_TRID_NOOP("create")), path, opened.error);
            }
            if (::flock(opened.fd.get(), LOCK_EX | LOCK_NB) != 0 || !namesHeldFile(path, opened.fd.get()))
                continue;
            Record record(path, std::move(opened.fd));
            writeAll(record.descriptor(), bytes.constData(), bytes.size(), path);
            return record;
        }
    } catch (const std::exception& failure) {
        KestruneLog::error(failure, QStringLiteral("private-folders.record-failed"));
    }
    return std::nullopt;
}

QStringList removeLeftoversOfEndedRuns() noexcept {
    QStringList removed;
    try {
        const std::optional<QString> folder = recordFolder();
        if (!folder)
            return removed;
        const QDir records(*folder);
        const QStringList names =
            records.entryList({QStringLiteral("*") + recordSuffix},
                              QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
        for (const QString& name : names) {
            const QString path = records.filePath(name);
            const OpenResult opened = openFile(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
            // A running process holds its records locked: the folders it is naming are its own.
            if (!opened.fd.isOpen() || ::flock(opened.fd.get(), LOCK_EX | LOCK_NB) != 0 ||
                !namesHeldFile(path, opened.fd.get()))
                continue;
            const QByteArray bytes = readUpTo(opened.fd.get(), 64 * 1024, path);
            // Empty or unreadable: a run killed while it wrote the record, before its folder was
            // known by identity; nothing can be told of it.
            if (const std::optional<Recorded> recorded = parseRecord(bytes))
                if (const std::optional<QString> gone = removeRecorded(*recorded))
                    removed.append(*gone);
            ::unlink(encodedPath(path).constData());
        }
    } catch (const std::exception& failure) {
        KestruneLog::error(failure, QStringLiteral("private-folders.leftovers-failed"));
    }
    if (!removed.isEmpty())
        KestruneLog::info(
            LogLine(QStringLiteral("private-folders.leftovers.removed")).field("count", removed.size()));
    return removed;
}

void setBeforeNaming(void (*hook)(Moment)) {
    beforeNamingHook.store(hook);
}

void beforeNaming(Moment moment) {
    if (void (*hook)(Moment) = beforeNamingHook.load())
        hook(moment);
}

} // namespace kestrune::fs::PrivateFolderRecords
