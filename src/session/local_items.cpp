/*
 * Reads local items and folder listings for the session code and splits and joins paths as plain
 * text. Reading goes through the file system and throws FileSystemError on failure; the path
 * helpers touch no disk. Callers can list a folder with visibleChildNames(), build each full path
 * with childPath() and pass it to readLocalItem().
 */
#include "session/local_items.h"

#include "base/file_system.h"
#include "base/local_item_status.h"

#include <QFile>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace kestrune::localitems {

LocalItem readLocalItem(const QString& path) {
    const fs::ItemStatus status = fs::itemStatus(path);
    LocalItem item;
    item.isDirectory = status.type == fs::ItemType::directory;
    item.isRegularFile = status.type == fs::ItemType::regularFile;
    item.isSymbolicLink = status.type == fs::ItemType::symbolicLink;
    // The size stays empty for folders and links, so a missing size differs from a file of 0
    // bytes.
    if (item.isRegularFile)
        item.size = status.size;
    item.createdAt = status.createdAt;
    item.modifiedAt = status.modifiedAt;
    return item;
}

bool isHiddenName(const QString& name) {
    return name.startsWith(QLatin1Char('.'));
}

QStringList visibleChildNames(const QString& folder) {
    const QByteArray encoded = fs::encodedPath(folder);
    const int descriptor = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("read the folder")), folder, errno);
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::fdopendir(descriptor), ::closedir);
    if (!directory) {
        // errno is saved first because close() may overwrite it. The stream took no ownership, so
        // the descriptor is closed by hand here; otherwise closedir closes it.
        const int code = errno;
        ::close(descriptor);
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("read the folder")), folder, code);
    }
    QStringList names;
    for (;;) {
        // readdir returns null both at the end and on an error, and errno tells them apart only if
        // it was zero beforehand.
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (!entry) {
            if (errno != 0)
                throw FileSystemError(QStringLiteral(QT_TRID_NOOP("read the folder")), folder, errno);
            break;
        }
        const QString name = QFile::decodeName(entry->d_name);
        if (!isHiddenName(name))
            names.append(name);
    }
    return names;
}

QString lastPathComponent(const QString& path) {
    QString trimmed = path;
    // Stopping at one character leaves "/" intact, and its last section is then the empty string.
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.section(QLatin1Char('/'), -1);
}

QString childPath(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace kestrune::localitems
