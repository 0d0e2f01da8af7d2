/*
 * Copies a device object to a local path, walking down through folders by recursion. The short
 * overload starts an empty set of visited handles at depth zero, and the long one shares that set
 * across the whole walk. Files go to downloadFile; a folder is created first, then its children
 * are listed and placed one by one, and its dates come last. Whether a fingerprint was passed
 * decides between merging into existing local folders and insisting on new ones, and that choice
 * holds for every level below.
 */
#include "base/errors.h"
#include "base/localization.h"
#include "mtp/mtp_protocol_error.h"
#include "base/local_file.h"
#include "session/mtp_device_session.h"

namespace kestrune {

void MTPDeviceSession::downloadTree(const MTPObject& object, const QString& destination, bool replaceExisting,
                                    const std::optional<LocalFileFingerprint>& expectedDestination,
                                    const ProgressCallback& progress, std::stop_token token) {
    QSet<quint32> visited;
    downloadTree(object, destination, replaceExisting, expectedDestination, progress, visited, 0, token);
}

void MTPDeviceSession::downloadTree(const MTPObject& object, const QString& destination, bool replaceExisting,
                                    const std::optional<LocalFileFingerprint>& expectedDestination,
                                    const ProgressCallback& progress, QSet<quint32>& visited, int depth,
                                    std::stop_token token) {
    // Checked before the insert, so exactly maximumTreeObjects objects may pass and the next is
    // refused. The set never shrinks: a handle reached twice is refused even when it turns up in
    // two separate branches.
    if (depth > maximumTreeDepth || visited.size() >= maximumTreeObjects || visited.contains(object.id))
        throw MTPProtocolError::malformedData(
            QStringLiteral(QT_TRID_NOOP("Remote folder tree is cyclic or exceeds the supported size.")));
    visited.insert(object.id);
    if (!object.isFolder()) {
        downloadFile(object, destination, replaceExisting, expectedDestination, progress, token);
        return;
    }

    const QString folder = LocalFileFingerprint::standardizedPath(destination);
    if (!expectedDestination) {
        fs::createDirectories(folder);
    } else {
        // Only a fingerprint of an absent path gets through: it must still match, and it must say
        // that nothing exists there.
        if (!expectedDestination->matchesCurrentItem(folder) || expectedDestination->exists)
            throw MTPProtocolError::unsupported(
                localized("The selected folder destination changed while the download was waiting."));
        createDirectoryExclusively(folder);
    }

    const QList<MTPObject> children = list(object.storageID, object.id, token);
    QSet<QString> reservedPaths;
    for (const MTPObject& child : children) {
        checkCancellation(token);
        // The handle goes along as eight hex digits, so 26 becomes 0000001A.
        const QString name = safeDownloadName(child.name, QString::asprintf("%08X", child.id));
        const QString candidate = folder + QLatin1Char('/') + name;
        QString target;
        std::optional<LocalFileFingerprint> childExpected;
        if (!expectedDestination && child.isFolder() && fs::isRealDirectory(candidate)) {
            // Folders merge into an existing local folder of the same name.
            target = candidate;
            // Reserved so that a later sibling with the same name is kept off this path.
            reservedPaths.insert(LocalFileFingerprint::standardizedPath(candidate));
        } else {
            target = uniqueLocalDestination(candidate, reservedPaths);
            // Records the state of the target just picked, which puts a child folder on the strict
            // branch too.
            if (expectedDestination)
                childExpected = LocalFileFingerprint::read(target);
        }
        // The caller's replaceExisting counts only when the root itself is a file; children always
        // get false.
        downloadTree(child, target, false, childExpected, progress, visited, depth + 1, token);
    }

    // The folder and its files are in place; its dates are a courtesy, as for files.
    try {
        // Must follow the children, since adding entries to a folder changes its modification
        // time.
        applyLocalTimestamps(object.createdAt, object.modifiedAt, folder);
    } catch (const std::exception& failure) {
        logWarn(QStringLiteral("mtp.download.dates-failed handle=") + QString::number(object.id) +
                QStringLiteral(" error=") + describeError(failure));
    }
}

} // namespace kestrune
