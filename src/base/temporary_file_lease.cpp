#include "base/temporary_file_lease.h"

#include "base/app_configuration.h"
#include "base/feature_temporary_directory.h"
#include "base/file_system.h"
#include "base/local_file.h"
#include "base/user_folders.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

QString leaseFolder(const QString& temporaryRoot, const QString& category) {
    const QString root = temporaryRoot.isEmpty()
                             ? privateTemporaryFolder(AppConfiguration::processEnvironment())
                             : temporaryRoot;
    return featureTemporaryDirectory(root, category);
}

void copyContents(const QString& source, const QString& target) {
    fs::UniqueFd input = fs::openFileOrThrow(source, O_RDONLY | O_NOFOLLOW, 0, "read");
    fs::UniqueFd output = fs::openFileOrThrow(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, "copy");
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 count = fs::readFully(input.get(), buffer.data(), buffer.size(), source);
        if (count == 0)
            break;
        fs::writeAll(output.get(), buffer.constData(), count, target);
    }
    output.closeChecked(target, "copy");
}

} // namespace

ManagedTemporaryFileLease::ManagedTemporaryFileLease(QString path, QString directory)
    : path_(std::move(path))
    , directory_(std::move(directory)) {}

ManagedTemporaryFileLease::~ManagedTemporaryFileLease() {
    removeTemporaryTree(directory_);
}

std::shared_ptr<ManagedTemporaryFileLease> ManagedTemporaryFileLease::copying(const QString& source,
                                                                              const QString& category,
                                                                              const QString& temporaryRoot) {
    struct stat info {};
    if (::lstat(fs::encodedPath(source).constData(), &info) != 0)
        throw FileSystemError(QString::fromLatin1(QT_TRID_NOOP("read")), source, errno);
    if (!S_ISREG(info.st_mode))
        throw FileSystemError(QString::fromLatin1(QT_TRID_NOOP("read")), source,
                              S_ISDIR(info.st_mode)   ? EISDIR
                              : S_ISLNK(info.st_mode) ? ELOOP
                                                      : EINVAL);
    const QString directory = leaseFolder(temporaryRoot, category);
    const QString path = QDir(directory).filePath(QFileInfo(source).fileName());
    // A link shares the bytes: no copying time and no extra space on the same volume.
    if (::link(fs::encodedPath(source).constData(), fs::encodedPath(path).constData()) != 0) {
        try {
            copyContents(source, path);
        } catch (...) {
            removeTemporaryTree(directory);
            throw;
        }
    }
    return std::shared_ptr<ManagedTemporaryFileLease>(new ManagedTemporaryFileLease(path, directory));
}

std::shared_ptr<ManagedTemporaryFileLease> ManagedTemporaryFileLease::fromData(const QByteArray& data,
                                                                               const QString& name,
                                                                               const QString& category,
                                                                               const QString& temporaryRoot) {
    QString fileName = QFileInfo(name).fileName();
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        fileName = QStringLiteral("attachment");
    const QString directory = leaseFolder(temporaryRoot, category);
    const QString path = QDir(directory).filePath(fileName);
    try {
        fs::writeFileAtomically(path, data);
    } catch (...) {
        removeTemporaryTree(directory);
        throw;
    }
    return std::shared_ptr<ManagedTemporaryFileLease>(new ManagedTemporaryFileLease(path, directory));
}

std::shared_ptr<ManagedTemporaryFileLease> ManagedTemporaryFileLease::owning(QString path,
                                                                             QString directory) {
    return std::shared_ptr<ManagedTemporaryFileLease>(
        new ManagedTemporaryFileLease(std::move(path), std::move(directory)));
}

} // namespace kestrune
