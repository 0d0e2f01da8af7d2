#include "base/own_file.h"

#include "base/localization.h"
#include "base/transfer_estimate_text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace kestrune {

RefusedFileError::RefusedFileError(QString path, Reason reason, qint64 size, qint64 limit)
    : FileSystemError(QStringLiteral("read"), std::move(path), reason == Reason::tooLarge ? EFBIG : EINVAL)
    , reason_(reason)
    , size_(size)
    , limit_(limit) {}

QString RefusedFileError::englishDescription() const {
    if (reason_ == Reason::notRegularFile)
        return QStringLiteral("“%1” is not a regular file.").arg(path());
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    return QStringLiteral("“%1” is too large to read (%2; at most %3).")
        .arg(path(), TransferEstimateText::byteCount(quint64(size_), english),
             TransferEstimateText::byteCount(quint64(limit_), english));
}

QString RefusedFileError::errorDescription() const {
    if (reason_ == Reason::notRegularFile)
        return localized("“%1” is not a regular file.").arg(path());
    const QLocale locale = AppLanguage::current().locale();
    return localized("“%1” is too large to read (%2; at most %3).")
        .arg(path(), TransferEstimateText::byteCount(quint64(size_), locale),
             TransferEstimateText::byteCount(quint64(limit_), locale));
}

namespace fs {

namespace {

void refuseUnlessFits(const QString& path, const struct stat& info, qint64 maximumSize) {
    if (!S_ISREG(info.st_mode))
        throw RefusedFileError(path, RefusedFileError::Reason::notRegularFile);
    if (info.st_size > maximumSize)
        throw RefusedFileError(path, RefusedFileError::Reason::tooLarge, info.st_size, maximumSize);
}

} // namespace

UniqueFd openOwnFile(const QString& path, qint64 maximumSize, FinalLink finalLink) {
    const QByteArray encoded = encodedPath(path);
    struct stat named {};
    if (::lstat(encoded.constData(), &named) != 0) {
        if (errno == ENOENT)
            return {};
        throw FileSystemError(QStringLiteral("read"), path, errno);
    }
    const bool link = S_ISLNK(named.st_mode);
    if (link) {
        // A link to nothing is not a missing file: whatever gets written would land where it points.
        if (finalLink == FinalLink::refuse || ::stat(encoded.constData(), &named) != 0)
            throw RefusedFileError(path, RefusedFileError::Reason::notRegularFile);
    }
    // Refused by what the name stands for, so that a FIFO or a device is never even opened.
    refuseUnlessFits(path, named, maximumSize);
    OpenResult opened = openFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | (link ? 0 : O_NOFOLLOW));
    if (!opened.fd.isOpen()) {
        if (opened.error == ENOENT)
            return {};
        if (opened.error == ELOOP)
            throw RefusedFileError(path, RefusedFileError::Reason::notRegularFile);
        throw FileSystemError(QStringLiteral("read"), path, opened.error);
    }
    // The name may have been given to something else between the look and the open.
    struct stat held {};
    if (::fstat(opened.fd.get(), &held) != 0)
        throw FileSystemError(QStringLiteral("read"), path, errno);
    refuseUnlessFits(path, held, maximumSize);
    return std::move(opened.fd);
}

std::optional<QByteArray> readOwnFile(const QString& path, qint64 maximumSize, FinalLink finalLink) {
    const UniqueFd fd = openOwnFile(path, maximumSize, finalLink);
    if (!fd.isOpen())
        return std::nullopt;
    // One byte more than allowed tells a file that grew since the check.
    QByteArray bytes = readUpTo(fd.get(), maximumSize + 1, path);
    if (bytes.size() > maximumSize)
        throw RefusedFileError(path, RefusedFileError::Reason::tooLarge, bytes.size(), maximumSize);
    return bytes;
}

} // namespace fs
} // namespace kestrune
