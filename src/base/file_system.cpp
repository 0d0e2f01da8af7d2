#include "base/file_system.h"

#include "base/failure_reason.h"
#include "base/local_file.h"
#include "base/localization.h"
#include "base/private_folder_records.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

FileSystemError::FileSystemError(QString operation, QString path, int code)
    : operation_(std::move(operation))
    , path_(std::move(path))
    , code_(code) {}

namespace {

// The user's sentence for each operation. The operation is a verb phrase inside the English
// sentence, and a phrase put into another language's sentence leaves it broken or half English, so
// each operation has a sentence of its own. A few callers name the system call instead; it stands
// for the operation it serves.
struct OperationSentence {
    const char* operation;
    const char* sentence;
};
constexpr OperationSentence operationSentences[] = {
    {"open", QT_TRID_NOOP("Could not open “%1”.")},
    {"open the folder", QT_TRID_NOOP("Could not open the folder “%1”.")},
    {"close", QT_TRID_NOOP("Could not close “%1”.")},
    {"copy", QT_TRID_NOOP("Could not copy “%1”.")},
    {"create", QT_TRID_NOOP("Could not create “%1”.")},
    {"create the folder", QT_TRID_NOOP("Could not create the folder “%1”.")},
    {"mkdir", QT_TRID_NOOP("Could not create the folder “%1”.")},
    {"create a socket for", QT_TRID_NOOP("Could not create the socket “%1”.")},
    {"socket", QT_TRID_NOOP("Could not create the socket “%1”.")},
    {"bind", QT_TRID_NOOP("Could not create the socket “%1”.")},
    {"listen", QT_TRID_NOOP("Could not create the socket “%1”.")},
    {"pipe", QT_TRID_NOOP("Could not create the socket “%1”.")},
    {"inspect", QT_TRID_NOOP("Could not inspect “%1”.")},
    {"lstat", QT_TRID_NOOP("Could not inspect “%1”.")},
    {"inspect the folder", QT_TRID_NOOP("Could not inspect the folder “%1”.")},
    {"move", QT_TRID_NOOP("Could not move “%1”.")},
    {"protect", QT_TRID_NOOP("Could not restrict access to “%1”.")},
    {"chmod", QT_TRID_NOOP("Could not restrict access to “%1”.")},
    {"protect the folder", QT_TRID_NOOP("Could not restrict access to the folder “%1”.")},
    {"read", QT_TRID_NOOP("Could not read “%1”.")},
    {"read the folder", QT_TRID_NOOP("Could not read the folder “%1”.")},
    {"read the volume of", QT_TRID_NOOP("Could not read the volume of “%1”.")},
    {"remove", QT_TRID_NOOP("Could not remove “%1”.")},
    {"unlink", QT_TRID_NOOP("Could not remove “%1”.")},
    {"replace", QT_TRID_NOOP("Could not replace “%1”.")},
    {"save", QT_TRID_NOOP("Could not save “%1”.")},
    {"set the dates of", QT_TRID_NOOP("Could not set the dates of “%1”.")},
    {"share the folder", QT_TRID_NOOP("Could not share the folder “%1”.")},
    {"use the folder", QT_TRID_NOOP("Could not use the folder “%1”.")},
    {"write", QT_TRID_NOOP("Could not write “%1”.")},
    {"write to", QT_TRID_NOOP("Could not write to “%1”.")},
};

// An operation without a sentence of its own still gets a whole one.
const char* const anyOperationSentence = QT_TRID_NOOP("Could not complete an operation on “%1”.");

} // namespace

QString FileSystemError::englishDescription() const {
    return QStringLiteral("Could not %1 “%2”: %3").arg(operation_, path_, systemErrorText(code_));
}

QString FileSystemError::errorDescription() const {
    const char* sentence = anyOperationSentence;
    for (const OperationSentence& entry : operationSentences) {
        if (operation_ == QLatin1String(entry.operation)) {
            sentence = entry.sentence;
            break;
        }
    }
    return withReason(localizedFormat(sentence).arg(path_), systemErrorReason(code_));
}

namespace fs {

namespace {

[[noreturn]] void fail(const char* operation, const QString& path, int code = errno) {
    throw FileSystemError(QString::fromLatin1(operation), path, code);
}

} // namespace

QByteArray encodedPath(const QString& path) {
    return QFile::encodeName(path);
}

namespace {

// How a folder whose file system refuses RENAME_NOREPLACE gives names without replacing: a hard link
// for a file where the file system has links (on FUSE with the care of linkThenDropOldName), else the
// target name reserved first (see reserveThenRename).
enum class NamingWithoutFlag { hardLink, hardLinkOnFuse, reservation };

NamingWithoutFlag namingWithoutFlagOf(int folder) {
    return isOnFuse(folder) ? NamingWithoutFlag::hardLinkOnFuse : NamingWithoutFlag::hardLink;
}

NamingWithoutFlag namingWithoutFlagIn(const QString& folder) {
    const UniqueFd opened(::open(encodedPath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return opened.isOpen() ? namingWithoutFlagOf(opened.get()) : NamingWithoutFlag::hardLink;
}

// The folders met so far whose file system refused the flag, and their way: a backup of thousands
// of saves into one folder is refused once, not once per save (a FUSE server of the libfuse 3 kind
// is asked every time).
class RefusingFolders {
public:
    std::optional<NamingWithoutFlag> find(const QString& folder) {
        const std::lock_guard lock(mutex_);
        const auto found = folders_.constFind(folder);
        return found == folders_.cend() ? std::nullopt : std::optional(*found);
    }
    void learn(const QString& folder, NamingWithoutFlag naming) {
        const std::lock_guard lock(mutex_);
        // A bound for a process that names into very many folders; forgetting only costs a refusal.
        if (folders_.size() >= 4096)
            folders_.clear();
        folders_.insert(folder, naming);
        ++refusals_;
    }
    quint64 refusals() {
        const std::lock_guard lock(mutex_);
        return refusals_;
    }

private:
    std::mutex mutex_;
    QHash<QString, NamingWithoutFlag> folders_;
    quint64 refusals_ = 0;
};

RefusingFolders& refusingFolders() {
    static RefusingFolders folders;
    return folders;
}

// One move without replacing: the names relative to their folders' descriptors (AT_FDCWD for
// whole paths); failures name `from`.
struct Move {
    int fromFolder;
    QByteArray source;
    int toFolder;
    QByteArray target;
    QString from;
    // The target's folder and name, for the record of a reservation.
    QString targetFolder;
    QString targetName;
};

bool sameItem(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// A check for the target followed by a plain rename would replace whatever another program makes at
// the name between the two (a rename replaces a file, and an empty folder too). So the name is
// taken first by a call that never replaces (mkdir; open with O_EXCL), and the item is renamed only
// over that reservation of ours, while the name still stands for it: a program that makes the name
// meanwhile is refused, as it would be by any file of ours, and whatever stands there in the end
// that is not our reservation is left alone (EEXIST). A file's reservation stays open through the
// rename, so that a FUSE server drops its name at once rather than keep it hidden (see removeFile).
// Either is recorded while it stands (PrivateFolderRecords): a kill before the rename leaves it, and
// the next start removes it while it is still that very one, empty.
//
// A program that opens the name of a file's reservation without O_EXCL (O_CREAT|O_TRUNC, as a shell
// redirection does) writes into it, and the rename drops those bytes: files are named this way only
// where the file system has no hard links.
void reserveThenRename(const Move& move) {
    struct stat source {};
    if (::fstatat(move.fromFolder, move.source.constData(), &source, AT_SYMLINK_NOFOLLOW) != 0)
        fail(QT_TRID_NOOP("move"), move.from);
    const bool folder = S_ISDIR(source.st_mode);
    UniqueFd reservation;
    if (folder) {
        if (::mkdirat(move.toFolder, move.target.constData(), 0700) != 0)
            fail(QT_TRID_NOOP("move"), move.from);
        reservation.reset(
            ::openat(move.toFolder, move.target.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    } else {
        reservation.reset(::openat(move.toFolder, move.target.constData(),
                                   O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        if (!reservation.isOpen())
            fail(QT_TRID_NOOP("move"), move.from);
    }
    struct stat reserved {};
    if (!reservation.isOpen() || ::fstat(reservation.get(), &reserved) != 0)
        fail(QT_TRID_NOOP("move"), move.from, EEXIST);
    // A kill before the rename leaves the empty reservation: the next start removes it by its record.
    const std::optional<PrivateFolderRecords::Record> record =
        PrivateFolderRecords::note(move.targetFolder, move.targetName, reserved);
    PrivateFolderRecords::beforeNaming(folder ? PrivateFolderRecords::Moment::reserved
                                              : PrivateFolderRecords::Moment::fileReserved);
    // Ours while the name stands for it and nothing was put into it; a folder that was is refused by
    // the rename itself (ENOTEMPTY).
    const auto stillOurs = [&] {
        struct stat named {};
        struct stat now {};
        return ::fstatat(move.toFolder, move.target.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               sameItem(named, reserved) && ::fstat(reservation.get(), &now) == 0 &&
               (folder || now.st_size == 0);
    };
    const auto dropReservation = [&] {
        if (stillOurs())
            ::unlinkat(move.toFolder, move.target.constData(), folder ? AT_REMOVEDIR : 0);
    };
    if (!stillOurs())
        fail(QT_TRID_NOOP("move"), move.from, EEXIST);
    if (::renameat(move.fromFolder, move.source.constData(), move.toFolder, move.target.constData()) != 0) {
        const int code = errno;
        dropReservation();
        fail(QT_TRID_NOOP("move"), move.from, code == ENOTEMPTY ? EEXIST : code);
    }
}

// A FUSE server of the libfuse kind keeps a name removed while the file is open (or while the
// release of its last close is still on its way, a moment after the close) as a hidden
// ".fuse_hidden" link, and removes that link when the last release reaches it. A name dropped just
// as such a release arrives may be hidden after the release was counted, and then stays for good.
// So the file is held open here while its old name goes: the server hides the name every time, and
// removes it at this hold's release, or once another program that holds the file too (an indexer,
// a scanner) lets go. That removal moves the file's link count and change time a moment or a while
// after the naming returned; nothing waits for it, as nothing here can tell this hold's release from
// another program's. Whoever measures the file allows for it: a backup's receipt reads the file again
// when only its change time moved during the read, and its final check judges such a file by its
// bytes.
// False when the file system refuses the link (a folder, or no hard links there); EEXIST when the
// target is taken.
bool linkThenDropOldName(const Move& move, bool onFuse) {
    UniqueFd held;
    if (onFuse) {
        held.reset(::openat(move.fromFolder, move.source.constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (held.isOpen() && (::fstat(held.get(), &opened) != 0 || !S_ISREG(opened.st_mode)))
            held.reset();
    }
    if (::linkat(move.fromFolder, move.source.constData(), move.toFolder, move.target.constData(), 0) != 0) {
        if (errno == EEXIST)
            fail(QT_TRID_NOOP("move"), move.from, EEXIST);
        return false;
    }
    if (::unlinkat(move.fromFolder, move.source.constData(), 0) != 0) {
        const int code = errno;
        ::unlinkat(move.toFolder, move.target.constData(), 0);
        fail(QT_TRID_NOOP("move"), move.from, code);
    }
    return true;
}

void renameWithoutFlag(NamingWithoutFlag naming, const Move& move) {
    // A hard link cannot replace anything either: link, then drop the old name. Folders, and file
    // systems without hard links, take the reservation.
    if (naming != NamingWithoutFlag::reservation &&
        linkThenDropOldName(move, naming == NamingWithoutFlag::hardLinkOnFuse))
        return;
    reserveThenRename(move);
}

// RENAME_NOREPLACE, or where the target folder's file system refuses it, the way without it.
void moveWithoutReplacing(const Move& move, const QString& targetFolder,
                          const std::function<NamingWithoutFlag()>& namingThere) {
    std::optional<NamingWithoutFlag> naming = refusingFolders().find(targetFolder);
    if (!naming) {
        if (::renameat2(move.fromFolder, move.source.constData(), move.toFolder, move.target.constData(),
                        RENAME_NOREPLACE) == 0)
            return;
        // Some file systems (many FUSE mounts such as NTFS drives, some NFS servers) do not know the
        // flag and answer EINVAL; a user's download folder may well be on one.
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            fail(QT_TRID_NOOP("move"), move.from);
        naming = namingThere();
        refusingFolders().learn(targetFolder, *naming);
    }
    renameWithoutFlag(*naming, move);
}

Move wholePaths(const QString& from, const QString& to) {
    const QFileInfo target(to);
    return {AT_FDCWD, encodedPath(from),     AT_FDCWD,         encodedPath(to),
            from,     target.absolutePath(), target.fileName()};
}

} // namespace

void renameNoReplace(const QString& from, const QString& to) {
    const QString folder = QFileInfo(to).absolutePath();
    moveWithoutReplacing(wholePaths(from, to), folder, [&folder] { return namingWithoutFlagIn(folder); });
}

void renameNoReplaceAt(int folderFd, const QString& folder, const QString& from, const QString& to) {
    const Move move{folderFd,
                    QFile::encodeName(from),
                    folderFd,
                    QFile::encodeName(to),
                    folder + QLatin1Char('/') + from,
                    folder,
                    to};
    moveWithoutReplacing(move, folder, [folderFd] { return namingWithoutFlagOf(folderFd); });
}

void renameNoReplaceWithoutKernelSupport(const QString& from, const QString& to) {
    renameWithoutFlag(namingWithoutFlagIn(QFileInfo(to).absolutePath()), wholePaths(from, to));
}

void refuseRenameNoReplaceIn(const QString& folder, bool linksRefused) {
    refusingFolders().learn(folder,
                            linksRefused ? NamingWithoutFlag::reservation : namingWithoutFlagIn(folder));
}

quint64 renameNoReplaceRefusals() {
    return refusingFolders().refusals();
}

void renameReplacing(const QString& from, const QString& to) {
    if (::rename(encodedPath(from).constData(), encodedPath(to).constData()) != 0)
        fail(QT_TRID_NOOP("move"), from);
}

void ensurePrivateDirectory(const QString& path, mode_t mode) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString parent = QFileInfo(absolute).path();
    if (parent != absolute && !QFileInfo(parent).isDir())
        ensurePrivateDirectory(parent, mode);
    const QByteArray encoded = encodedPath(absolute);
    if (::mkdir(encoded.constData(), mode) != 0 && errno != EEXIST)
        fail(QT_TRID_NOOP("create the folder"), absolute);
    struct stat info {};
    if (::lstat(encoded.constData(), &info) != 0)
        fail(QT_TRID_NOOP("inspect the folder"), absolute);
    if (!S_ISDIR(info.st_mode))
        fail(QT_TRID_NOOP("use the folder"), absolute, ENOTDIR);
    if (info.st_uid != ::geteuid())
        fail(QT_TRID_NOOP("use the folder"), absolute, EPERM);
    if ((info.st_mode & 07777) != mode && ::chmod(encoded.constData(), mode) != 0)
        fail(QT_TRID_NOOP("protect the folder"), absolute);
}

void writeFileAtomically(const QString& path, const QByteArray& bytes, mode_t mode) {
    const QString target = QFileInfo(path).absoluteFilePath();
    PrivateTemporaryFile file = PrivateTemporaryFile::createBeside(target, mode);
    try {
        file.write(bytes);
        file.syncAndClose();
    } catch (const FileSystemError& error) {
        fail(error.operation() == QLatin1String("write") ? QT_TRID_NOOP("write") : QT_TRID_NOOP("save"), path,
             error.code());
    }
    try {
        file.publishReplacing(target);
    } catch (const FileSystemError& error) {
        fail(QT_TRID_NOOP("replace"), path, error.code());
    }
}

namespace {

// Access time left alone, modification time as given.
bool localTimestamps(const std::optional<QDateTime>& modification, struct timespec (&times)[2]) {
    if (!modification || !modification->isValid())
        return false;
    const qint64 msecs = modification->toMSecsSinceEpoch();
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000);
    times[1].tv_nsec = static_cast<long>((msecs - static_cast<qint64>(times[1].tv_sec) * 1000) * 1000000);
    return true;
}

} // namespace

void applyLocalTimestamps(const QString& path, const std::optional<QDateTime>& modification) {
    struct timespec times[2];
    if (!localTimestamps(modification, times))
        return;
    if (::utimensat(AT_FDCWD, encodedPath(path).constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        fail(QT_TRID_NOOP("set the dates of"), path);
}

void applyLocalTimestamps(int fd, const QString& path, const std::optional<QDateTime>& modification) {
    struct timespec times[2];
    if (!localTimestamps(modification, times))
        return;
    if (::futimens(fd, times) != 0)
        fail(QT_TRID_NOOP("set the dates of"), path);
}

} // namespace fs
} // namespace kestrune
