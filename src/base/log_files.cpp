/*
 * Appends lines to log files in folders kept private to the user, prunes old day folders and reads
 * logs back. openLogDirectory walks down from "/" by descriptor, making what is absent and
 * refusing links; secureLogFile then checks the opened file, rolledOver swaps a large one, and
 * writeLine adds the line. appendLine goes through this at each call, while LogAppender holds its
 * descriptors and walks again once isCurrent says no. Since links are refused, a root below a link
 * has to go through resolveAbove first. Failures leave as LogFileError with an errno code.
 */
#include "base/log_files.h"

#include "base/kestrune_log.h"
#include "base/user_folders.h"

#include <QFile>
#include <QLocale>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace kestrune::LogFiles {

namespace {

[[noreturn]] void fail(int code) {
    throw LogFileError(code);
}
// Must follow the failed call directly, before anything else can change errno. An errno of 0
// becomes EIO, so the error carries a real code.
[[noreturn]] void failWithErrno() {
    fail(errno ? errno : EIO);
}

// "/a/b" gives "/a"; "/a" gives "/", as does a path with no slash, so climbing by repeated calls
// ends at "/".
QByteArray parentOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash <= 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

QByteArray lastComponent(const QByteArray& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}

// Empty parts are dropped, so "/a//b/" gives a and b, and "/" gives an empty list. The list size
// serves as the depth of a folder.
QByteArrayList componentsOf(const QByteArray& path) {
    QByteArrayList parts;
    for (const QByteArray& part : path.split('/')) {
        if (!part.isEmpty())
            parts.append(part);
    }
    return parts;
}

// O_NOFOLLOW guards just the last part of a path, so `name` has to be a single component for links
// to be refused.
int openFolderAt(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void requireOwner(const struct stat& status) {
    if (status.st_uid != effectiveUserID())
        fail(EPERM);
}

} // namespace

// Resolves links in the longest part of the path that exists and puts the rest back as it stood.
// With /link pointing to /real and no folder "a" in it, /link/a/x.log fails at /link/a, then
// resolves /link and gives /real/a/x.log. The last component is left unresolved, even if it is a
// link.
QByteArray resolveAbove(const QByteArray& absolutePath) {
    QByteArray rest = lastComponent(absolutePath);
    QByteArray candidate = parentOf(absolutePath);
    for (;;) {
        char resolved[PATH_MAX];
        if (::realpath(candidate.constData(), resolved)) {
            QByteArray result(resolved);
            if (!result.endsWith('/'))
                result += '/';
            return result + rest;
        }
        if (candidate == "/")
            return absolutePath;
        rest = lastComponent(candidate) + '/' + rest;
        candidate = parentOf(candidate);
    }
}

// Returns the folder that is to hold `filePath`, made if absent. The paths are checked in full
// before the first mkdirat, so a refused path leaves nothing behind.
fs::UniqueFd openLogDirectory(const QByteArray& filePath, const QByteArray& rootPath) {
    if (!filePath.startsWith('/') || !rootPath.startsWith('/'))
        fail(EINVAL);
    const QByteArray folder = parentOf(filePath);
    const QByteArrayList components = componentsOf(folder);
    for (const QByteArray& component : components) {
        // ".." is no link, so O_NOFOLLOW would let it climb out of the root.
        if (component == "." || component == "..")
            fail(EINVAL);
    }
    const QByteArray name = lastComponent(filePath);
    // The file lies in the root itself or one folder below it; the comparison is by text, so both
    // paths must be spelled alike.
    if (folder != rootPath && parentOf(folder) != rootPath)
        fail(EINVAL);
    if (!name.endsWith(".log") || name.size() <= 4)
        fail(EINVAL);

    // For the root /home/u/logs the depth is 3, so the owner and mode checks below begin at index
    // 2, "logs". Folders above it, such as /home, may belong to someone else and keep their modes.
    const qsizetype rootDepth = componentsOf(rootPath).size();
    fs::UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (current.get() < 0)
        failWithErrno();
    for (qsizetype i = 0; i < components.size(); ++i) {
        const char* component = components.at(i).constData();
        // EEXIST is the usual case. It may also mean a file or a link of that name, which the open
        // below refuses.
        if (::mkdirat(current.get(), component, 0700) != 0 && errno != EEXIST)
            failWithErrno();
        fs::UniqueFd next(openFolderAt(current.get(), component));
        if (next.get() < 0)
            failWithErrno();
        current = std::move(next);
        if (i + 1 >= rootDepth) {
            struct stat status {};
            if (::fstat(current.get(), &status) != 0)
                failWithErrno();
            requireOwner(status);
            // Set through the descriptor, so the mode lands on the very folder whose owner was
            // just checked.
            if (::fchmod(current.get(), 0700) != 0)
                failWithErrno();
        }
    }
    return current;
}

// Must come before writing to a log. A second hard link is refused because the lines would then
// also show under another name. The status returned was read before the mode change; rolledOver
// takes the size from it.
struct stat secureLogFile(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        failWithErrno();
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1)
        fail(EPERM);
    requireOwner(status);
    if (::fchmod(fd, 0600) != 0)
        failWithErrno();
    return status;
}

QByteArrayList directoryNames(int fd) {
    // closedir closes the descriptor given to fdopendir, so the stream gets a copy and the caller
    // keeps `fd`.
    const int copy = ::dup(fd);
    if (copy < 0)
        failWithErrno();
    DIR* stream = ::fdopendir(copy);
    if (!stream) {
        const int code = errno;
        ::close(copy);
        fail(code);
    }
    // The stream shares the position of the descriptor it was duplicated from.
    ::rewinddir(stream);
    QByteArrayList names;
    for (;;) {
        // readdir returns null both at the end and on an error, and errno alone tells them apart,
        // so it is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (!entry)
            break;
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    // Saved first, as closedir may change errno.
    const int code = errno;
    ::closedir(stream);
    if (code != 0)
        fail(code);
    return names;
}

// Empties the folder depth first, since AT_REMOVEDIR takes an empty folder only. An entry of
// another owner or a failed call stops it by an exception, with the entries before it already
// gone.
void removeLogDirectory(int parentFd, const QByteArray& name) {
    fs::UniqueFd folder(openFolderAt(parentFd, name.constData()));
    if (folder.get() < 0)
        failWithErrno();
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0)
        failWithErrno();
    requireOwner(status);
    for (const QByteArray& entry : directoryNames(folder.get())) {
        struct stat entryStatus {};
        // A link is looked at as itself, so it is unlinked below and its target is left alone.
        if (::fstatat(folder.get(), entry.constData(), &entryStatus, AT_SYMLINK_NOFOLLOW) != 0)
            failWithErrno();
        requireOwner(entryStatus);
        if (S_ISDIR(entryStatus.st_mode))
            removeLogDirectory(folder.get(), entry);
        else if (::unlinkat(folder.get(), entry.constData(), 0) != 0)
            failWithErrno();
    }
    if (::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) != 0)
        failWithErrno();
}

namespace {

// O_APPEND puts each write at the end of the file as it is then. O_NONBLOCK keeps the open from
// waiting when the name is a pipe without a reader.
constexpr int appendFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// An inode number is unique only within its device, so both are compared.
bool sameItem(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file over rollOverBytes is moved to "<name>.previous.log" and the name made anew; returns the
// new file, or the given one when it is small enough.
fs::UniqueFd rolledOver(int folder, const QByteArray& name, fs::UniqueFd file, const struct stat& status) {
    // The size is from before the coming line, so a file can pass the limit by that line and is
    // moved at the next append.
    if (status.st_size <= rollOverBytes)
        return file;
    // chopped(3) leaves the dot: "app.log" becomes "app." and then "app.previous.log".
    const QByteArray previous = name.chopped(3) + "previous.log";
    // The rename replaces an earlier previous file, so that one must first pass the same checks as
    // a log. ENOENT just means there has been no roll yet.
    fs::UniqueFd existing(
        ::openat(folder, previous.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (existing.get() < 0) {
        if (errno != ENOENT)
            failWithErrno();
    } else {
        secureLogFile(existing.get());
    }
    if (::renameat(folder, name.constData(), folder, previous.constData()) != 0)
        failWithErrno();
    // The name was freed just now; with O_EXCL, an item that has taken it since makes the open
    // fail instead of being written to.
    file = fs::UniqueFd(::openat(folder, name.constData(), appendFlags | O_EXCL, 0600));
    if (file.get() < 0)
        failWithErrno();
    secureLogFile(file.get());
    return file;
}

// One write for the whole line keeps it in one piece. A short write is reported as EIO and not
// continued.
void writeLine(int file, const QByteArray& line) {
    const ssize_t written = ::write(file, line.constData(), static_cast<size_t>(line.size()));
    if (written < 0)
        failWithErrno();
    if (written != line.size())
        fail(EIO);
}

// A folder still the user's own; a widened mode is narrowed again.
bool keepsPrivate(int fd, const struct stat& status) {
    // `status` must describe the item behind `fd`, which is why callers test sameItem first.
    if (!S_ISDIR(status.st_mode) || status.st_uid != effectiveUserID())
        return false;
    return (status.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0;
}

} // namespace

void appendLine(const QByteArray& filePath, const QByteArray& rootPath, const QByteArray& line) {
    const fs::UniqueFd folder = openLogDirectory(filePath, rootPath);
    const QByteArray name = lastComponent(filePath);
    fs::UniqueFd file(::openat(folder.get(), name.constData(), appendFlags, 0600));
    if (file.get() < 0)
        failWithErrno();
    const struct stat status = secureLogFile(file.get());
    file = rolledOver(folder.get(), name, std::move(file), status);
    writeLine(file.get(), line);
}

LogAppender::LogAppender() = default;
LogAppender::~LogAppender() = default;

void LogAppender::close() {
    file_.close();
    folder_.close();
    root_.close();
    filePath_.clear();
    rootPath_.clear();
}

// A failure drops the held descriptors and paths, so the next call starts with a fresh open. The
// line that failed is not tried again.
void LogAppender::append(const QByteArray& filePath, const QByteArray& rootPath, const QByteArray& line) {
    try {
        if (!isCurrent(filePath, rootPath))
            open(filePath, rootPath);
        // Checked at each append although the file is held, because its size, links and mode may
        // have changed since the last one.
        const struct stat status = secureLogFile(file_.get());
        file_ = rolledOver(folder_.get(), lastComponent(filePath), std::move(file_), status);
        writeLine(file_.get(), line);
    } catch (...) {
        close();
        throw;
    }
}

// Returning false leads to a new open and is no error: after a log is deleted or renamed, the next
// append makes it anew under its name.
bool LogAppender::isCurrent(const QByteArray& filePath, const QByteArray& rootPath) {
    if (!file_.isOpen() || filePath != filePath_ || rootPath != rootPath_)
        return false;
    // The root by its path (links above it were resolved once), the folder and the file by their
    // names in the folders held: each must still be the item opened, and no link.
    struct stat status {};
    if (::lstat(rootPath.constData(), &status) != 0 || !sameItem(status, rootStatus_) ||
        !keepsPrivate(root_.get(), status))
        return false;
    const QByteArray folder = parentOf(filePath);
    // A log directly in the root has the root as its folder, which was checked above.
    if (folder != rootPath) {
        if (::fstatat(root_.get(), lastComponent(folder).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !sameItem(status, folderStatus_) || !keepsPrivate(folder_.get(), status))
            return false;
    }
    struct stat file {};
    // The held file is asked for its status now, not compared with a stored one, since a roll
    // replaces file_.
    if (::fstatat(folder_.get(), lastComponent(filePath).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(file_.get(), &file) != 0 || !sameItem(status, file))
        return false;
    return true;
}

// Works on locals and fills the members last, so a failure on the way leaves the appender closed
// and not half set.
void LogAppender::open(const QByteArray& filePath, const QByteArray& rootPath) {
    close();
    fs::UniqueFd folder = openLogDirectory(filePath, rootPath);
    const QByteArray folderPath = parentOf(filePath);
    fs::UniqueFd root;
    if (folderPath == rootPath) {
        // Duplicated so that root_ and folder_ each own a descriptor to close.
        root = fs::UniqueFd(::dup(folder.get()));
    } else {
        root = fs::UniqueFd(openFolderAt(folder.get(), ".."));
    }
    if (root.get() < 0)
        failWithErrno();
    struct stat rootStatus {};
    struct stat folderStatus {};
    if (::fstat(root.get(), &rootStatus) != 0 || ::fstat(folder.get(), &folderStatus) != 0)
        failWithErrno();
    fs::UniqueFd file(::openat(folder.get(), lastComponent(filePath).constData(), appendFlags, 0600));
    if (file.get() < 0)
        failWithErrno();
    secureLogFile(file.get());
    root_ = std::move(root);
    folder_ = std::move(folder);
    file_ = std::move(file);
    rootStatus_ = rootStatus;
    folderStatus_ = folderStatus;
    filePath_ = filePath;
    rootPath_ = rootPath;
}

// The cut-off day itself stays: with 2024-05-10, the folder 2024-05-09 goes and 2024-05-10 is
// kept.
void pruneDayDirectories(const QByteArray& rootPath, QDate cutOff) {
    struct stat rootStatus {};
    // Returns before openLogDirectory, which would create an absent root.
    if (::lstat(rootPath.constData(), &rootStatus) != 0)
        return;
    // The name only selects the root folder; no such file is made.
    const fs::UniqueFd root = openLogDirectory(rootPath + "/prune.log", rootPath);
    const QLocale posix = QLocale::c();
    const QString pattern = QStringLiteral("yyyy-MM-dd");
    for (const QByteArray& name : directoryNames(root.get())) {
        struct stat status {};
        if (::fstatat(root.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            failWithErrno();
        // Files, links and folders of another owner are passed over here; removeLogDirectory would
        // throw on them and end the pruning.
        if (!S_ISDIR(status.st_mode) || status.st_uid != effectiveUserID())
            continue;
        const QString text = QString::fromUtf8(name);
        const QDate date = posix.toDate(text, pattern);
        // The date must write back to the same text, so a folder whose name merely parses as a
        // date is kept.
        if (!date.isValid() || posix.toString(date, pattern) != text)
            continue;
        if (date < cutOff)
            removeLogDirectory(root.get(), name);
    }
}

QByteArray readFile(const QByteArray& filePath) {
    // O_NONBLOCK lets a pipe open at once, so that the type check below can refuse it.
    fs::UniqueFd file(::open(filePath.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        failWithErrno();
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        failWithErrno();
    if (!S_ISREG(status.st_mode))
        fail(EINVAL);
    try {
        return fs::readUpTo(file.get(), std::numeric_limits<qint64>::max(), QFile::decodeName(filePath));
    } catch (const FileSystemError& error) {
        // Turned into LogFileError, so a failed read reaches the caller as the same type as a
        // failed open.
        fail(error.code());
    }
}

} // namespace kestrune::LogFiles
