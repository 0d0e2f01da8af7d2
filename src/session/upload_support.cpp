/*
 * Stateless helpers for uploads: they make and compare device names, join paths, read local items
 * and folders, and check a device object against a reviewed snapshot. Each comparison of device
 * names goes through namesEqualIgnoringCase(), so searching a listing and matching a snapshot
 * follow the same rule. The local readers ask the file system anew at each call and keep nothing
 * between calls.
 */
#include "session/upload_support.h"

#include "base/file_system.h"
#include "base/local_item_status.h"

#include <QFile>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::upload {

QString temporaryUploadName() {
    return QStringLiteral(".kestrune-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() +
           QStringLiteral(".uploading");
}

bool namesEqualIgnoringCase(const QString& a, const QString& b) {
    // Normalizing comes first because an "e" followed by a combining acute accent and the single
    // character "é" are different code units, which ignoring case alone would not make equal.
    return QString::compare(a.normalized(QString::NormalizationForm_C),
                            b.normalized(QString::NormalizationForm_C), Qt::CaseInsensitive) == 0;
}

QList<MTPObject> objectsNamed(const QList<MTPObject>& listing, const QString& name) {
    QList<MTPObject> found;
    for (const MTPObject& object : listing) {
        if (namesEqualIgnoringCase(object.name, name))
            found.append(object);
    }
    return found;
}

QString lastPathComponent(const QString& path) {
    QString trimmed = path;
    // The size check stops "/" from being trimmed to nothing; its last component is then the empty
    // string.
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.section(QLatin1Char('/'), -1);
}

QString childPath(const QString& folder, const QString& name) {
    // A folder that already ends in a slash gets no second one: "/" and "a" give "/a".
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString childRelativePath(const QString& relativePath, const QString& name) {
    return relativePath.isEmpty() ? name : relativePath + QLatin1Char('/') + name;
}

bool isHiddenName(const QString& name) {
    return name.startsWith(QLatin1Char('.'));
}

LocalItem readLocalItem(const QString& path) {
    const fs::ItemStatus status = fs::itemStatus(path);
    LocalItem item;
    item.isDirectory = status.type == fs::ItemType::directory;
    item.isRegularFile = status.type == fs::ItemType::regularFile;
    item.isSymbolicLink = status.type == fs::ItemType::symbolicLink;
    if (item.isRegularFile)
        item.size = status.size;
    item.createdAt = status.createdAt;
    item.modifiedAt = status.modifiedAt;
    return item;
}

QStringList visibleChildNames(const QString& folder) {
    const QByteArray encoded = fs::encodedPath(folder);
    const int descriptor = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("read the folder")), folder, errno);
    // From here closedir() closes the descriptor along with the stream. When fdopendir() fails it
    // has not taken the descriptor over, so that branch closes it by hand.
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::fdopendir(descriptor), ::closedir);
    if (!directory) {
        // Saved first, since close() may overwrite errno.
        const int code = errno;
        ::close(descriptor);
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("read the folder")), folder, code);
    }
    QStringList names;
    for (;;) {
        // readdir() returns null both at the end and on an error, and only errno tells them apart,
        // so it is cleared before every call.
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (!entry) {
            if (errno != 0)
                throw FileSystemError(QStringLiteral(QT_TRID_NOOP("read the folder")), folder, errno);
            break;
        }
        const QString name = QFile::decodeName(entry->d_name);
        // This also drops "." and "..", which readdir() reports too.
        if (!isHiddenName(name))
            names.append(name);
    }
    return names;
}

bool supportsOperation(const std::optional<MTPDeviceInfo>& deviceInfo, MTPOperation operation) {
    return deviceInfo && deviceInfo->supportedOperations.contains(rawValue(operation));
}

bool replacementMatches(const UploadReplacementSnapshot& snapshot, const QString& path,
                        const std::optional<MTPObject>& object) {
    const auto entry = snapshot.entries.constFind(path);
    if (entry == snapshot.entries.constEnd())
        return false;
    const std::optional<MTPObject>& expected = entry->existingObject();
    // The path was reviewed as empty, so it matches only while nothing is there.
    if (!expected)
        return !object.has_value();
    if (!object)
        return false;
    return expected->id == object->id && expected->storageID == object->storageID &&
           expected->parentID == object->parentID && expected->isFolder() == object->isFolder() &&
           namesEqualIgnoringCase(expected->name, object->name) && expected->size == object->size &&
           expected->createdAt == object->createdAt && expected->modifiedAt == object->modifiedAt;
}

QString seconds(double value) {
    return QString::number(value, 'f', 3);
}

QString mebibytesPerSecond(quint64 bytes, double elapsedSeconds) {
    // The floor of one millisecond avoids a division by zero: 1048576 bytes in 0 seconds give
    // "1000.00".
    return QString::number(double(bytes) / 1048576.0 / std::max(elapsedSeconds, 0.001), 'f', 2);
}

} // namespace kestrune::upload
