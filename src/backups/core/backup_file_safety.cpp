#include "backups/core/backup_file_safety.h"

#include "backups/core/save_backup_integrity_error.h"
#include "backups/core/save_backup_manifest_validation.h"
#include "base/errors.h"
#include "base/file_digest.h"
#include "base/file_system.h"
#include "base/hex_text.h"
#include "base/local_file.h"

#include <QDir>
#include <fcntl.h>
#include <sys/stat.h>

namespace kestrune::SaveBackupManifestStore {

namespace {

// "/a/b/" is examined as "/a/b": with the slash, lstat would follow a link named b.
QString withoutTrailingSlashes(QString path) {
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

QString removingLastComponent(const QString& path) {
    const QString trimmed = withoutTrailingSlashes(path);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    if (slash < 0)
        return {};
    if (slash == 0)
        return QStringLiteral("/");
    return withoutTrailingSlashes(trimmed.left(slash));
}

} // namespace

void rejectSymlinkAncestors(const QString& path) {
    QString current = path.isEmpty() || path.startsWith(u'/') ? path : QDir::currentPath() + u'/' + path;
    current = withoutTrailingSlashes(current);
    if (current == u"/")
        return;
    while (!current.isEmpty()) {
        struct stat info {};
        if (::lstat(fs::encodedPath(current).constData(), &info) == 0 && S_ISLNK(info.st_mode))
            throw SaveBackupIntegrityError::symlink(current);
        const QString parent = removingLastComponent(current);
        if (parent == current || parent == u"/")
            return;
        current = parent;
    }
}

FileStamp fileStamp(const QString& path, bool requireRegular) {
    struct stat info {};
    if (::lstat(fs::encodedPath(path).constData(), &info) != 0)
        throw SaveBackupIntegrityError::unsupportedEntry(path);
    if (requireRegular && !S_ISREG(info.st_mode)) {
        if (S_ISLNK(info.st_mode))
            throw SaveBackupIntegrityError::symlink(path);
        throw SaveBackupIntegrityError::unsupportedEntry(path);
    }
    return stampOf(info);
}

FileStamp stampOf(const struct stat& info) {
    FileStamp stamp;
    stamp.fileType = static_cast<quint16>(info.st_mode & S_IFMT);
    stamp.size = static_cast<qint64>(info.st_size);
    stamp.device = static_cast<quint64>(info.st_dev);
    stamp.inode = static_cast<quint64>(info.st_ino);
    stamp.modificationSeconds = static_cast<qint64>(info.st_mtim.tv_sec);
    stamp.modificationNanoseconds = static_cast<qint64>(info.st_mtim.tv_nsec);
    stamp.changeSeconds = static_cast<qint64>(info.st_ctim.tv_sec);
    stamp.changeNanoseconds = static_cast<qint64>(info.st_ctim.tv_nsec);
    return stamp;
}

FileStamp descriptorStamp(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw SaveBackupIntegrityError::receiptMismatch();
    if (!S_ISREG(info.st_mode))
        throw SaveBackupIntegrityError::unsupportedEntry(QStringLiteral("opened backup"));
    return stampOf(info);
}

QString relativePath(const QString& file, const QString& root) {
    const QString rootText = root.endsWith(u'/') ? root : root + u'/';
    const QString wanted = rootText.normalized(QString::NormalizationForm_C);
    // The root text ends with "/", which composes with nothing, so a match ends at a slash of the
    // file's own spelling, and the remainder keeps that spelling.
    for (qsizetype slash = file.indexOf(u'/'); slash >= 0; slash = file.indexOf(u'/', slash + 1)) {
        if (file.left(slash + 1).normalized(QString::NormalizationForm_C) != wanted)
            continue;
        const QString remainder = file.mid(slash + 1);
        validate(remainder);
        return remainder;
    }
    throw SaveBackupIntegrityError::receiptMismatch();
}

StableDigest stableDigest(const QString& path, const std::stop_token& token,
                          const BlockObserver& afterBlock) {
    const FileStamp first = fileStamp(path, true);
    // Non-blocking: a FIFO put in place would hold a plain open; the stamp check below refuses it.
    fs::OpenResult opened = fs::openFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (!opened.fd.isOpen())
        throw SaveBackupIntegrityError::unsupportedEntry(path);
    // Closed on every way out from here.
    fs::UniqueFd fd = std::move(opened.fd);
    // Another file put in place between the stamp and the open shows here.
    if (descriptorStamp(fd.get()) != first)
        throw SaveBackupIntegrityError::receiptMismatch();

    checkCancellation(token);
    FileDigest digest;
    try {
        digest = sha256OfDescriptor(fd.get(), path, token, afterBlock);
    } catch (const FileSystemError&) {
        throw SaveBackupIntegrityError::receiptMismatch();
    }
    // A stop asked for in the last block's observer still ends the read.
    checkCancellation(token);
    const quint64 total = digest.bytes;

    FileStamp closing;
    try {
        closing = descriptorStamp(fd.get());
    } catch (const SaveBackupIntegrityError&) {
        throw SaveBackupIntegrityError::receiptMismatch();
    }
    if (closing != first) {
        // Its removal changed it too (the change time): a file removed while it was read is told as
        // one found missing.
        fileStamp(path, true);
        throw SaveBackupIntegrityError::receiptMismatch();
    }
    if (fd.close() != 0)
        throw SaveBackupIntegrityError::receiptMismatch();
    // Renamed away or replaced by path while the descriptor still read the old file.
    const FileStamp last = fileStamp(path, true);
    if (last != first || total != static_cast<quint64>(std::max<qint64>(first.size, 0)))
        throw SaveBackupIntegrityError::receiptMismatch();
    return StableDigest{total, lowercaseHexString(digest.sha256)};
}

bool sameFileAndDate(const FileStamp& one, const FileStamp& other) {
    return one.fileType == other.fileType && one.size == other.size && one.device == other.device &&
           one.inode == other.inode && one.modificationSeconds == other.modificationSeconds &&
           one.modificationNanoseconds == other.modificationNanoseconds;
}

StableDigest settledDigest(const QString& path, FileStamp& stamped, const std::stop_token& token,
                           const BlockObserver& afterBlock) {
    constexpr int reads = 3;
    for (int read = 1;; ++read) {
        const FileStamp before = fileStamp(path, true);
        try {
            StableDigest digest = stableDigest(path, token, afterBlock);
            stamped = before;
            return digest;
        } catch (const SaveBackupIntegrityError& error) {
            if (read == reads || error.errorCase() != SaveBackupIntegrityError::Case::receiptMismatch)
                throw;
            struct stat now {};
            if (::lstat(fs::encodedPath(path).constData(), &now) != 0 ||
                !sameFileAndDate(stampOf(now), before))
                throw;
        }
    }
}

} // namespace kestrune::SaveBackupManifestStore
