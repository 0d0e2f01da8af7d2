/*
 * Words the two local download failures and looks for a missing folder by path. after() sees only
 * that nothing stands at a path, so it reports Case::gone; Case::replaced has to be passed in by
 * the caller. Each failure picks one source text and gives it out twice, in English and through
 * localization.
 */
#include "session/download_failures.h"

#include "base/local_file_fingerprint.h"
#include "base/localization.h"

#include <QFileInfo>
#include <QStringList>
#include <cerrno>

namespace kestrune {

namespace {

const char* const fileNotVerifiedText =
    QT_TRID_NOOP("The downloaded file could not be verified on this computer.");
const char* const folderNotVerifiedText =
    QT_TRID_NOOP("The downloaded folder could not be verified on this computer.");

// Both descriptions fill %1 with the folder, so a reworded text must keep it.
const char* const folderGoneText = QT_TRID_NOOP(
    "The destination folder “%1” no longer exists. It was moved or deleted while the download was running.");
const char* const folderReplacedText = QT_TRID_NOOP(
    "The destination folder “%1” was replaced by another folder while the download was running.");

} // namespace

// The base is initialised before folder_, so it reads `folder` before the move.
DownloadFolderGone::DownloadFolderGone(QString folder, QString destination, Case errorCase)
    : FileSystemError(QStringLiteral(QT_TRID_NOOP("save")), destination.isEmpty() ? folder : destination,
                      ENOENT)
    , folder_(std::move(folder))
    , case_(errorCase) {}

std::optional<DownloadFolderGone> DownloadFolderGone::after(const QString& destination, bool folderDownload) {
    const QString standardized = LocalFileFingerprint::standardizedPath(destination);
    const QString chosen = QFileInfo(standardized).path();
    // Outermost first: a folder download to /data/Set tries /data, then /data/Set, so /data is
    // named when both are missing. A file download to /data/a.bin tries only /data.
    for (const QString& folder : folderDownload ? QStringList{chosen, standardized} : QStringList{chosen}) {
        QFileInfo info(folder);
        info.setCaching(false);
        if (!info.exists())
            return DownloadFolderGone(folder, standardized);
    }
    return std::nullopt;
}

QString DownloadFolderGone::englishDescription() const {
    return fillTemplate(QString::fromUtf8(case_ == Case::replaced ? folderReplacedText : folderGoneText),
                        {folder_});
}

QString DownloadFolderGone::errorDescription() const {
    return localizedFormat(case_ == Case::replaced ? folderReplacedText : folderGoneText).arg(folder_);
}

QString DownloadNotVerified::englishDescription() const {
    return QString::fromUtf8(folder_ ? folderNotVerifiedText : fileNotVerifiedText);
}

QString DownloadNotVerified::errorDescription() const {
    return localized(folder_ ? folderNotVerifiedText : fileNotVerifiedText);
}

} // namespace kestrune
