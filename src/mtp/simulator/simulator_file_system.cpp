#include "mtp/simulator/simulator_file_system.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kestrune::simfs {

namespace {

[[noreturn]] void fail(const char* operation, const QString& path, int code = errno) {
    throw FileSystemError(QString::fromLatin1(operation), path, code);
}

// Reads the names of an open folder; the stream is closed by the caller.
QList<QByteArray> readNames(DIR* dir, const QString& path) {
    QList<QByteArray> names;
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                fail(QT_TRID_NOOP("read the folder"), path);
            break;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        names.append(name);
    }
    return names;
}

void removeAt(int parent, const QByteArray& name, const QString& path) {
    struct stat info {};
    if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        fail(QT_TRID_NOOP("remove"), path);
    if (!S_ISDIR(info.st_mode)) {
        if (::unlinkat(parent, name.constData(), 0) != 0)
            fail(QT_TRID_NOOP("remove"), path);
        return;
    }
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        fail(QT_TRID_NOOP("open the folder"), path);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int code = errno;
        ::close(fd);
        fail(QT_TRID_NOOP("open the folder"), path, code);
    }
    try {
        const QList<QByteArray> names = readNames(dir, path);
        for (const QByteArray& child : names)
            removeAt(::dirfd(dir), child, path + QLatin1Char('/') + QFile::decodeName(child));
    } catch (...) {
        ::closedir(dir);
        throw;
    }
    ::closedir(dir);
    if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0)
        fail(QT_TRID_NOOP("remove"), path);
}

} // namespace

VolumeSpace volumeSpace(const QString& path) {
    struct statvfs info {};
    if (::statvfs(fs::encodedPath(path).constData(), &info) != 0)
        fail(QT_TRID_NOOP("read the volume of"), path);
    const quint64 unit = info.f_frsize ? info.f_frsize : info.f_bsize;
    return {quint64(info.f_blocks) * unit, quint64(info.f_bavail) * unit};
}

QString resolvingSymbolicLinks(const QString& path) {
    QString existing = QDir::cleanPath(path);
    QStringList rest;
    for (;;) {
        char resolved[PATH_MAX];
        if (::realpath(fs::encodedPath(existing).constData(), resolved)) {
            QString result = QFile::decodeName(resolved);
            for (auto it = rest.crbegin(); it != rest.crend(); ++it)
                result += (result.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + *it;
            return QDir::cleanPath(result);
        }
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0 || existing == QStringLiteral("/"))
            return QDir::cleanPath(path);
        rest.append(existing.sliced(slash + 1));
        existing = slash == 0 ? QStringLiteral("/") : existing.first(slash);
    }
}

void removeItemRecursively(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash <= 0 ? QStringLiteral("/") : clean.first(slash);
    const QByteArray name = fs::encodedPath(clean.sliced(slash + 1));
    const fs::UniqueFd parent =
        fs::openFileOrThrow(folder, O_RDONLY | O_DIRECTORY, 0, QT_TRID_NOOP("open the folder"));
    removeAt(parent.get(), name, clean);
}

} // namespace kestrune::simfs
